#include "auth/logins.h"
#include "auth/logins_internal.h"

#include "core/account_hold.h"
#include "core/process_kill.h"
#include "platform/pipe_io.h"

namespace savrun::auth {

std::shared_ptr<LoginInput> LoginInput::discard() { return std::make_shared<LoginInput>(); }

std::shared_ptr<LoginInput> LoginInput::to(platform::UniqueFd fd) {
    auto input = std::make_shared<LoginInput>();
    input->fd_ = std::move(fd);
    return input;
}

Result<void> LoginInput::write_all(std::string_view bytes) {
    std::lock_guard guard(mutex_);
    if (!fd_) return {};
    if (auto err = platform::write_all_within(fd_.get(), bytes, kLoginInputWriteLimit))
        return std::unexpected(base::AppError::plain(base::io_error_text(err)));
    return {};
}

AgyAcpLogins::Flag AgyAcpLogins::insert(const std::string& user_id) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard guard(lock_);
    flags_.insert_or_assign(user_id, flag);
    return flag;
}

void AgyAcpLogins::remove_own(const std::string& user_id, const Flag& flag) {
    std::lock_guard guard(lock_);
    if (auto it = flags_.find(user_id); it != flags_.end() && it->second == flag) flags_.erase(it);
}

void AgyAcpLogins::cancel(const std::string& user_id) {
    std::lock_guard guard(lock_);
    if (auto it = flags_.find(user_id); it != flags_.end()) it->second->store(true);
}

std::optional<LoginEntry> take_login(std::map<core::AgentKind, LoginEntry>& table, core::AgentKind agent) {
    auto node = table.extract(agent);
    if (!node) return std::nullopt;
    return std::move(node.mapped());
}

Result<void> register_login(Logins& logins, const core::Identity& identity, core::AgentKind agent,
                            const std::string& login_id, std::uint32_t pid, std::shared_ptr<LoginInput> input) {
    const auto hold = TRY(core::AccountHold::acquire(identity));
    std::lock_guard guard(logins.lock);
    logins.table.insert_or_assign(agent, LoginEntry{login_id, identity, pid, std::move(input), "\n"});
    return {};
}

Result<void> cancel_agent_logins(Logins& logins, core::AgentKind agent,
                                 const std::optional<core::Identity>& identity,
                                 const std::optional<std::string>& login_id) {
    const auto account = TRY(core::require_identity(identity));
    std::optional<core::PendingKill> pending;
    std::optional<LoginEntry> taken;
    {
        const auto hold = TRY(core::AccountHold::acquire(account));
        std::lock_guard guard(logins.lock);
        auto it = logins.table.find(agent);
        if (it == logins.table.end()) return {};
        const auto& entry = it->second;
        if (entry.owner.user_id != account.user_id || entry.owner.generation != account.generation) return {};
        if (login_id && entry.login_id != *login_id) return {};
        // A kill that cannot be started leaves the sign-in registered, so
        // the cancel can be tried again.
        if (entry.pid != 0) pending = TRY(core::start_kill_tree(entry.pid));
        if (agent == core::AgentKind::Antigravity && logins.tools.agy_acp_enabled()) logins.agy_acp.cancel(account.user_id);
        taken = take_login(logins.table, agent);
    }
    // The entry (and a piped program's input with it) goes outside the lock.
    taken.reset();
    if (pending) TRY(core::wait_kill_tree(*pending));
    return {};
}

}  // namespace savrun::auth
