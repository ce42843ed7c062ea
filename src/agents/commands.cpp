#include "agents/commands.h"

#include <vector>

#include "core/process_kill.h"

namespace savrun::agents {

namespace {

using core::Identity;
using core::PendingKill;

bool owned_by(const Identity& owner, const Identity& account) {
    return owner.user_id == account.user_id && owner.generation == account.generation;
}

// Starts the stop of the run's processes, first then second. On failure the
// kills already started are let go without waiting.
TextResult<void> start_run_kills(const RegisteredRun& run, std::vector<PendingKill>& pending) {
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
TextResult<void> wait_kills(std::vector<PendingKill>& pending) {
    for (auto& kill : pending) SAVRUN_TRY_VOID(core::wait_kill_tree(kill));
    return {};
}

}  // namespace

TextResult<nlohmann::ordered_json> cancel_run(Runs& runs, const std::string& run_id,
                                              const std::optional<Identity>& identity) {
    const auto account = SAVRUN_TRY(core::require_identity(identity));
    std::vector<PendingKill> pending;
    {
        std::lock_guard registered(runs.registered.lock);
        if (auto it = runs.registered.table.find(run_id); it != runs.registered.table.end()) {
            if (!owned_by(it->second.owner, account)) return nlohmann::ordered_json(false);
            it->second.cancel_mark = true;
            SAVRUN_TRY_VOID(start_run_kills(it->second, pending));
        } else {
            {
                std::lock_guard preparing(runs.preparing.lock);
                if (auto p = runs.preparing.table.find(run_id); p != runs.preparing.table.end()) {
                    if (!owned_by(p->second.owner, account)) return nlohmann::ordered_json(false);
                    {
                        std::lock_guard cancelled(runs.cancelled_before_start.lock);
                        runs.cancelled_before_start.run_ids.insert(run_id);
                    }
                    p->second.cancel_flag->store(true);
                    return nlohmann::ordered_json(true);
                }
            }
            std::lock_guard early(runs.early.lock);
            remember_early_cancellation_locked(
                runs.early.list,
                EarlyCancellation{run_id, account.user_id, account.generation, std::chrono::steady_clock::now()});
            return nlohmann::ordered_json(false);
        }
    }
    SAVRUN_TRY_VOID(wait_kills(pending));
    return nlohmann::ordered_json(true);
}

TextResult<nlohmann::ordered_json> cancel_all_runs(Runs& runs, const std::optional<Identity>& identity) {
    const auto account = SAVRUN_TRY(core::require_identity(identity));
    std::uint64_t count = 0;
    std::vector<PendingKill> pending;
    {
        std::lock_guard registered(runs.registered.lock);
        for (auto& [id, run] : runs.registered.table) {
            if (!owned_by(run.owner, account)) continue;
            run.cancel_mark = true;
            std::vector<PendingKill> started;
            if (auto ok = start_run_kills(run, started); !ok) return std::unexpected(ok.error());
            pending.insert(pending.end(), started.begin(), started.end());
            ++count;
        }
    }
    SAVRUN_TRY_VOID(wait_kills(pending));

    std::vector<std::pair<std::string, std::shared_ptr<std::atomic<bool>>>> prepared;
    {
        std::lock_guard preparing(runs.preparing.lock);
        for (const auto& [id, run] : runs.preparing.table)
            if (owned_by(run.owner, account)) prepared.emplace_back(id, run.cancel_flag);
    }
    for (const auto& [id, flag] : prepared) {
        {
            std::lock_guard cancelled(runs.cancelled_before_start.lock);
            runs.cancelled_before_start.run_ids.insert(id);
        }
        flag->store(true);
        ++count;
    }
    return nlohmann::ordered_json(count);
}

}  // namespace savrun::agents
