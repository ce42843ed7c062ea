#include "agents/commands.h"

#include <vector>

#include "agents/runs_internal.h"
#include "core/command_call.h"
#include "core/process_kill.h"

namespace savrun::agents {

namespace {

using core::Identity;
using core::PendingKill;
using Json = nlohmann::ordered_json;
using RegisteredTable = std::map<std::string, RegisteredRun>;

bool owned_by(const Identity& owner, const Identity& account) {
    return owner.user_id == account.user_id && owner.generation == account.generation;
}

// Starts the stop of the run's processes, first then second. On failure the
// kills already started are let go without waiting.
Result<void> start_run_kills(const RegisteredRun& run, std::vector<PendingKill>& pending) {
    for (const auto& pid : {run.first_pid, run.second_pid}) {
        if (!pid) continue;
        auto started = core::start_kill_tree(*pid);
        if (!started) {
            pending.clear();
            return std::unexpected(std::move(started).error());
        }
        pending.push_back(*started);
    }
    return {};
}

// Waits in the order started; the first failure ends the wait and the rest
// are let go.
Result<void> wait_kills(std::vector<PendingKill>& pending) {
    for (auto& kill : pending) TRY(core::wait_kill_tree(kill));
    return {};
}

// The cancellation under the lock of registered: the answer when it is
// decided there, none when the run's kills were started and must be waited
// for once the lock is free.
Result<std::optional<Json>> cancel_locked(Runs& runs, RegisteredTable& registered, const std::string& run_id,
                                          const Identity& account, std::vector<PendingKill>& pending) {
    if (auto it = registered.find(run_id); it != registered.end()) {
        if (!owned_by(it->second.owner, account)) return Json(false);
        it->second.cancel_mark = true;
        TRY(start_run_kills(it->second, pending));
        return std::nullopt;
    }
    const auto prepared = runs.preparing.with_lock([&](auto& preparing) -> std::optional<bool> {
        auto p = preparing.find(run_id);
        if (p == preparing.end()) return std::nullopt;
        if (!owned_by(p->second.owner, account)) return false;
        runs.cancelled_before_start.with_lock([&](auto& run_ids) { run_ids.insert(run_id); });
        p->second.cancel_flag->store(true);
        return true;
    });
    if (prepared) return Json(*prepared);
    runs.early.with_lock([&](auto& list) {
        remember_early_cancellation_locked(
            list, EarlyCancellation{run_id, account.user_id, account.generation, runs.now()});
    });
    return Json(false);
}

}  // namespace

Result<Json> cancel_run(Runs& runs, const std::string& run_id, const std::optional<Identity>& identity) {
    const auto account = TRY(core::require_identity(identity));
    std::vector<PendingKill> pending;
    const auto decided = TRY(runs.registered.with_lock(
        [&](auto& registered) { return cancel_locked(runs, registered, run_id, account, pending); }));
    if (decided) return *decided;
    TRY(wait_kills(pending));
    return Json(true);
}

Result<Json> cancel_all_runs(Runs& runs, const std::optional<Identity>& identity) {
    const auto account = TRY(core::require_identity(identity));
    std::uint64_t count = 0;
    std::vector<PendingKill> pending;
    TRY(runs.registered.with_lock([&](auto& registered) -> Result<void> {
        for (auto& [id, run] : registered) {
            if (!owned_by(run.owner, account)) continue;
            run.cancel_mark = true;
            std::vector<PendingKill> started;
            TRY(start_run_kills(run, started));
            pending.insert(pending.end(), started.begin(), started.end());
            ++count;
        }
        return {};
    }));
    TRY(wait_kills(pending));

    std::vector<std::pair<std::string, std::shared_ptr<std::atomic<bool>>>> prepared;
    runs.preparing.with_lock([&](auto& preparing) {
        for (const auto& [id, run] : preparing)
            if (owned_by(run.owner, account)) prepared.emplace_back(id, run.cancel_flag);
    });
    for (const auto& [id, flag] : prepared) {
        runs.cancelled_before_start.with_lock([&](auto& run_ids) { run_ids.insert(id); });
        flag->store(true);
        ++count;
    }
    return Json(count);
}

// `run_agent` is the shell's: its handler reaches the run's event sinks.
core::rows::CommandRows command_rows(const core::rows::StateRegistry&) {
    using namespace core::rows;
    return {
        {"cancel_run", kInDispatcher, {text("runId"), identity_opt()}, call_on<Runs>(cancel_run)},
        {"cancel_all_runs", kInDispatcher, {identity_opt()}, call_on<Runs>(cancel_all_runs)},
        {"detect_agents", kAsync, {}, call(detect_agents), kBlocking},
    };
}

}  // namespace savrun::agents
