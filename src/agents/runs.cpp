#include "agents/runs.h"

#include <algorithm>

#include "core/process_kill.h"

namespace savrun::agents {

void remember_early_cancellation_locked(std::deque<EarlyCancellation>& list, EarlyCancellation entry) {
    const auto now = entry.requested_at;
    std::erase_if(list, [&](const EarlyCancellation& e) { return now - e.requested_at > Runs::kEarlyCancellationLifetime; });
    if (list.size() >= Runs::kMaxEarlyCancellations) list.pop_front();
    list.push_back(std::move(entry));
}

bool Runs::register_run(const std::string& run_id, const core::Identity& owner) {
    std::lock_guard registered_lock(registered.lock);
    bool cancelled = closing.load();
    {
        std::lock_guard early_lock(early.lock);
        const auto at = now();
        for (const auto& entry : early.list) {
            if (entry.run_id == run_id && entry.user_id == owner.user_id && entry.generation == owner.generation &&
                at - entry.requested_at <= kEarlyCancellationLifetime)
                cancelled = true;
        }
        std::erase_if(early.list, [&](const EarlyCancellation& entry) { return entry.run_id == run_id; });
    }
    registered.table.insert_or_assign(run_id, RegisteredRun{owner, std::nullopt, std::nullopt, cancelled});
    return cancelled;
}

void Runs::remove_run(const std::string& run_id) {
    std::lock_guard lock(registered.lock);
    registered.table.erase(run_id);
}

std::shared_ptr<std::atomic<bool>> Runs::attach_in_process(const std::string& run_id, const core::Identity& owner) {
    std::lock_guard registered_lock(registered.lock);
    bool cancelled = false;
    if (auto it = registered.table.find(run_id); it != registered.table.end()) {
        cancelled = it->second.cancel_mark;
        registered.table.erase(it);
    }
    PreparingRun run{owner};
    run.cancel_flag->store(cancelled);
    auto flag = run.cancel_flag;
    std::lock_guard preparing_lock(preparing.lock);
    preparing.table.insert_or_assign(run_id, std::move(run));
    return flag;
}

void Runs::detach_in_process(const std::string& run_id) {
    std::lock_guard lock(preparing.lock);
    preparing.table.erase(run_id);
}

bool Runs::take_cancelled(const std::string& run_id) {
    std::lock_guard lock(cancelled_before_start.lock);
    return cancelled_before_start.run_ids.erase(run_id) > 0;
}

void Runs::record_run_process(const std::string& run_id, std::uint32_t pid) {
    std::optional<core::PendingKill> kill;
    {
        std::lock_guard lock(registered.lock);
        auto it = registered.table.find(run_id);
        if (it == registered.table.end()) return;
        it->second.first_pid = pid;
        // Started while the entry still names the process, so no other
        // process can have taken its id meanwhile.
        if (it->second.cancel_mark) {
            if (auto started = core::start_kill_tree(pid)) kill = std::move(*started);
        }
    }
    if (kill) (void)core::wait_kill_tree(std::move(*kill));
}

bool Runs::end_run_process(const std::string& run_id) {
    std::lock_guard lock(registered.lock);
    auto it = registered.table.find(run_id);
    if (it == registered.table.end()) return false;
    it->second.first_pid.reset();
    return it->second.cancel_mark;
}

std::optional<NotLaunched> Runs::check_run_cancelled(const std::string& run_id) {
    std::lock_guard lock(registered.lock);
    auto it = registered.table.find(run_id);
    if (it == registered.table.end() || !it->second.cancel_mark) return std::nullopt;
    return NotLaunched{};
}

void Runs::begin_closing() {
    std::lock_guard lock(registered.lock);
    closing.store(true);
}

}  // namespace savrun::agents
