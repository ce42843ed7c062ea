#include "auth/auth_caches.h"
#include "auth/auth_caches_internal.h"

#include <shared_mutex>

namespace savrun::auth {

namespace {

std::size_t index_of(AgentKind agent) { return static_cast<std::size_t>(agent); }

}  // namespace

AuthKey auth_key(const core::Identity& identity, AgentKind agent) {
    return {identity.user_id, identity.generation, agent};
}

AuthStatusCache::Stamp AuthStatusCache::stamp(AgentKind agent) const {
    std::lock_guard lock(mutex_);
    return {generation_, agent_generations_[index_of(agent)]};
}

std::optional<AuthStatusCache::Entry> AuthStatusCache::get(const core::Identity& identity, AgentKind agent) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(auth_key(identity, agent));
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

bool AuthStatusCache::put(const core::Identity& identity, AgentKind agent, AuthStatus status, Stamp stamp,
                          Instant at) {
    std::lock_guard lock(mutex_);
    if (stamp.generation != generation_ || stamp.agent_generation != agent_generations_[index_of(agent)]) return false;
    entries_.insert_or_assign(auth_key(identity, agent), Entry{std::move(status), at});
    return true;
}

std::variant<AuthStatus, AuthStatusCache::Stamp> AuthStatusCache::lookup(const core::Identity& identity,
                                                                         AgentKind agent, bool force, Instant now,
                                                                         Instant requested) const {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(auth_key(identity, agent)); it != entries_.end()) {
        const auto at = it->second.at;
        const bool young = at > now || now - at < kAuthStatusFresh;
        if ((!force && young) || at >= requested) return it->second.status;
    }
    return Stamp{generation_, agent_generations_[index_of(agent)]};
}

void AuthStatusCache::overwrite(const core::Identity& identity, AgentKind agent, AuthStatus status, Instant at) {
    std::lock_guard lock(mutex_);
    ++agent_generations_[index_of(agent)];
    entries_.insert_or_assign(auth_key(identity, agent), Entry{std::move(status), at});
}

void AuthStatusCache::forget_agent(AgentKind agent) {
    std::lock_guard lock(mutex_);
    ++agent_generations_[index_of(agent)];
    std::erase_if(entries_, [agent](const auto& item) { return std::get<2>(item.first) == agent; });
}

void AuthStatusCache::clear() {
    std::lock_guard lock(mutex_);
    ++generation_;
    entries_.clear();
}

std::uint64_t AuthStatusCache::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

std::uint64_t AuthStatusCache::agent_generation(AgentKind agent) const {
    std::lock_guard lock(mutex_);
    return agent_generations_[index_of(agent)];
}

std::size_t AuthStatusCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void ExpiredLogins::insert(const core::Identity& identity, AgentKind agent) {
    std::lock_guard lock(mutex_);
    entries_.insert(auth_key(identity, agent));
}

bool ExpiredLogins::contains(const core::Identity& identity, AgentKind agent) const {
    std::lock_guard lock(mutex_);
    return entries_.contains(auth_key(identity, agent));
}

void ExpiredLogins::forget_agent(AgentKind agent) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [agent](const AuthKey& key) { return std::get<2>(key) == agent; });
}

void ExpiredLogins::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

std::size_t ExpiredLogins::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

AuthStatusCache& auth_status_cache() {
    static AuthStatusCache cache;
    return cache;
}

ExpiredLogins& expired_logins() {
    static ExpiredLogins set;
    return set;
}

void forget_agent_auth(AgentKind agent) {
    auth_status_cache().forget_agent(agent);
    expired_logins().forget_agent(agent);
}

void clear_agent_auth_caches() {
    auth_status_cache().clear();
    expired_logins().clear();
}

Result<AuthStatus> commit_auth_status(const core::Identity& identity, AuthStatusCache::Stamp stamp, AuthStatus status,
                                      Instant at) {
    std::shared_lock account(core::current_account_lock());
    if (!core::identity_matches_locked(identity)) return std::unexpected(core::identity_changed_error());
    if (!auth_status_cache().put(identity, status.agent, status, stamp, at))
        return std::unexpected(base::AppError(
            "AUTH_STATUS_CHANGED", "El estado de sesión cambió durante la consulta; vuelve a comprobarlo."));
    return status;
}

void mark_login_expired(AgentKind agent, const core::Identity& identity) {
    expired_logins().insert(identity, agent);
    AuthStatus status{.agent = agent};
    status.logged_in = false;
    status.detail = kExpiredLoginDetail;
    auth_status_cache().overwrite(identity, agent, std::move(status), std::chrono::steady_clock::now());
}

AuthStatus apply_expired_login(AuthStatus status, const core::Identity& identity) {
    if (status.logged_in != true || !expired_logins().contains(identity, status.agent)) return status;
    status.logged_in = false;
    status.subscription = std::nullopt;
    status.detail = kExpiredLoginDetail;
    return status;
}

}  // namespace savrun::auth
