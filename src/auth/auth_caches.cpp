#include "auth/auth_caches.h"

namespace savrun::auth {

namespace {

std::size_t index_of(AgentKind agent) { return static_cast<std::size_t>(agent); }

}  // namespace

AuthStatusCache::Stamp AuthStatusCache::stamp(AgentKind agent) const {
    std::lock_guard lock(mutex_);
    return {generation_, agent_generations_[index_of(agent)]};
}

std::optional<AuthStatusCache::Entry> AuthStatusCache::get(const std::string& account, AgentKind agent) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find({account, agent});
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

bool AuthStatusCache::put(const std::string& account, AgentKind agent, nlohmann::json status, Stamp stamp) {
    std::lock_guard lock(mutex_);
    if (stamp.generation != generation_ || stamp.agent_generation != agent_generations_[index_of(agent)]) return false;
    entries_[{account, agent}] = Entry{std::move(status), std::chrono::steady_clock::now()};
    return true;
}

void AuthStatusCache::forget_agent(AgentKind agent) {
    std::lock_guard lock(mutex_);
    ++agent_generations_[index_of(agent)];
    std::erase_if(entries_, [agent](const auto& item) { return item.first.second == agent; });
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

void ExpiredLogins::insert(const std::string& account, AgentKind agent) {
    std::lock_guard lock(mutex_);
    entries_.insert({account, agent});
}

bool ExpiredLogins::contains(const std::string& account, AgentKind agent) const {
    std::lock_guard lock(mutex_);
    return entries_.contains({account, agent});
}

void ExpiredLogins::erase(const std::string& account, AgentKind agent) {
    std::lock_guard lock(mutex_);
    entries_.erase({account, agent});
}

void ExpiredLogins::forget_agent(AgentKind agent) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [agent](const auto& entry) { return entry.second == agent; });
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

void mark_login_expired(AgentKind agent, const core::Identity& identity) {
    expired_logins().insert(identity.user_id, agent);
    auto& statuses = auth_status_cache();
    statuses.forget_agent(agent);
    nlohmann::json status = {{"loggedIn", false}, {"method", nullptr}, {"subscription", nullptr},
                             {"detail", kExpiredLoginDetail}};
    (void)statuses.put(identity.user_id, agent, std::move(status), statuses.stamp(agent));
}

}  // namespace savrun::auth
