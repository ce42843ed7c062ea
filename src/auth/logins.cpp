#include "auth/logins.h"

#include <vector>

#include "core/account_hold.h"
#include "core/process_kill.h"

namespace savrun::auth {

Result<void> cancel_agent_logins(Logins& logins, core::AgentKind agent,
                                 const std::optional<core::Identity>& identity,
                                 const std::optional<std::string>& login_id) {
    const auto account = TRY(core::require_identity(identity));
    std::vector<core::PendingKill> pending;
    std::optional<base::AppError> start_failure;
    {
        const auto hold = TRY(core::AccountHold::acquire(account));
        std::lock_guard guard(logins.lock);
        auto it = logins.table.find(agent);
        if (it == logins.table.end()) return {};
        const auto& entry = it->second;
        if (entry.owner.user_id != account.user_id || entry.owner.generation != account.generation) return {};
        if (login_id && entry.login_id != *login_id) return {};
        std::optional<std::uint32_t> pids[] = {
            entry.console_pid != 0 ? std::optional<std::uint32_t>(entry.console_pid) : std::nullopt, entry.second_pid};
        for (const auto& pid : pids) {
            if (!pid) continue;
            auto started = core::start_kill_tree(*pid);
            if (!started) {
                start_failure = std::move(started).error();
                break;
            }
            pending.push_back(*started);
        }
        logins.table.erase(it);
    }
    if (start_failure) return std::unexpected(*start_failure);
    for (auto& kill : pending) TRY(core::wait_kill_tree(kill));
    return {};
}

}  // namespace savrun::auth
