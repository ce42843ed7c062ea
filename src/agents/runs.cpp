/*
 * Carries a run's cancel mark from step to step: register_run takes it from an early cancellation
 * or the closing mark, attach_in_process passes it into the flag of an in-process run, and
 * record_run_process turns it into a tree kill. These handovers happen under the lock of
 * registered, so a cancellation that takes the same lock falls wholly before or after one. A
 * followed process goes through register_run, record_run_process and end_run_process before
 * remove_run; an in-process run leaves the table at attach_in_process.
 */
#include "agents/runs.h"

#include <algorithm>

#include "agents/runs_internal.h"
#include "core/process_kill.h"

namespace savrun::agents {

void remember_early_cancellation_locked(std::deque<EarlyCancellation>& list, EarlyCancellation entry) {
    // The new entry's own time serves as the present, so ages are measured without reading a clock
    // here.
    const auto now = entry.requested_at;
    std::erase_if(list, [&](const EarlyCancellation& e) { return now - e.requested_at > Runs::kEarlyCancellationLifetime; });
    if (list.size() >= Runs::kMaxEarlyCancellations) list.pop_front();
    list.push_back(std::move(entry));
}

bool Runs::register_run(const std::string& run_id, const core::Identity& owner) {
    return registered.with_lock([&](auto& table) {
        bool cancelled = closing.load();
        early.with_lock([&](auto& list) {
            const auto at = now();
            for (const auto& entry : list) {
                if (entry.run_id == run_id && entry.user_id == owner.user_id && entry.generation == owner.generation &&
                    at - entry.requested_at <= kEarlyCancellationLifetime)
                    cancelled = true;
            }
            // Goes by the id alone, so entries of another account or generation go too, and a
            // later run that reuses the id does not start cancelled by an old request.
            std::erase_if(list, [&](const EarlyCancellation& entry) { return entry.run_id == run_id; });
        });
        table.insert_or_assign(run_id, RegisteredRun{owner, std::nullopt, std::nullopt, cancelled});
        return cancelled;
    });
}

void Runs::remove_run(const std::string& run_id) {
    registered.with_lock([&](auto& table) { table.erase(run_id); });
}

std::shared_ptr<std::atomic<bool>> Runs::attach_in_process(const std::string& run_id, const core::Identity& owner) {
    return registered.with_lock([&](auto& table) {
        bool cancelled = false;
        if (auto it = table.find(run_id); it != table.end()) {
            cancelled = it->second.cancel_mark;
            table.erase(it);
        }
        PreparingRun run{owner};
        run.cancel_flag->store(cancelled);
        // Copied before the run is moved into the map; the route and the map's entry then share
        // one flag.
        auto flag = run.cancel_flag;
        preparing.with_lock([&](auto& prepared) { prepared.insert_or_assign(run_id, std::move(run)); });
        return flag;
    });
}

void Runs::detach_in_process(const std::string& run_id) {
    preparing.with_lock([&](auto& table) { table.erase(run_id); });
}

bool Runs::take_cancelled(const std::string& run_id) {
    return cancelled_before_start.with_lock([&](auto& run_ids) { return run_ids.erase(run_id) > 0; });
}

void Runs::record_run_process(const std::string& run_id, std::uint32_t pid) {
    auto kill = registered.with_lock([&](auto& table) -> std::optional<core::PendingKill> {
        auto it = table.find(run_id);
        if (it == table.end()) return std::nullopt;
        // Stored before the mark is tested. A cancellation under this lock either came first, and
        // its mark is seen below, or comes later and finds the pid in the entry.
        it->second.first_pid = pid;
        // Started while the entry still names the process, so no other
        // process can have taken its id meanwhile.
        if (!it->second.cancel_mark) return std::nullopt;
        auto started = core::start_kill_tree(pid);
        if (!started) return std::nullopt;
        return std::move(*started);
    });
    if (kill) ignore_failure(core::wait_kill_tree(std::move(*kill)), "the run ends as cancelled either way");
}

bool Runs::end_run_process(const std::string& run_id) {
    return registered.with_lock([&](auto& table) {
        auto it = table.find(run_id);
        if (it == table.end()) return false;
        it->second.first_pid.reset();
        return it->second.cancel_mark;
    });
}

std::optional<NotLaunched> Runs::check_run_cancelled(const std::string& run_id) {
    return registered.with_lock([&](auto& table) -> std::optional<NotLaunched> {
        auto it = table.find(run_id);
        if (it == table.end() || !it->second.cancel_mark) return std::nullopt;
        return NotLaunched{};
    });
}

void Runs::begin_closing() {
    registered.with_lock([&](auto&) { closing.store(true); });
}

}  // namespace savrun::agents
