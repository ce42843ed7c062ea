// The process-wide caches of the agents' sign-in state: the cached answers of
// the sign-in status query and the saved sign-ins found expired. The sign-in
// code fills them; a change of account empties them and a change of the
// Antigravity owner forgets Antigravity's entries.
//
// Lock order: the current-account lock, then the owner snapshot's mutex,
// then either mutex below (each taken alone, never both).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/agent_kind.h"
#include "core/identity.h"

namespace savrun::auth {

using core::AgentKind;

class AuthStatusCache {
public:
    struct Entry {
        nlohmann::json status;
        std::chrono::steady_clock::time_point at;
    };
    // Taken before a probe; an answer stored with an outdated stamp is
    // dropped, so a probe that raced a forget or a clear leaves nothing.
    struct Stamp {
        std::uint64_t generation = 0;
        std::uint64_t agent_generation = 0;
    };

    Stamp stamp(AgentKind agent) const;
    std::optional<Entry> get(const std::string& account, AgentKind agent) const;
    // Whether the answer was stored.
    bool put(const std::string& account, AgentKind agent, nlohmann::json status, Stamp stamp);
    // Raises the agent's generation and drops its entries of every account.
    void forget_agent(AgentKind agent);
    // Raises the cache's generation and drops every entry.
    void clear();

    std::uint64_t generation() const;
    std::uint64_t agent_generation(AgentKind agent) const;
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, AgentKind>, Entry> entries_;
    std::uint64_t generation_ = 0;
    std::array<std::uint64_t, core::kAllAgents.size()> agent_generations_{};
};

class ExpiredLogins {
public:
    void insert(const std::string& account, AgentKind agent);
    bool contains(const std::string& account, AgentKind agent) const;
    void erase(const std::string& account, AgentKind agent);
    void forget_agent(AgentKind agent);
    void clear();
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::set<std::pair<std::string, AgentKind>> entries_;
};

AuthStatusCache& auth_status_cache();
ExpiredLogins& expired_logins();

// Forgets one agent's cached sign-in state, so the next status query probes
// afresh.
void forget_agent_auth(AgentKind agent);
// Empties both caches.
void clear_agent_auth_caches();

// The detail of a saved sign-in found expired.
inline constexpr const char* kExpiredLoginDetail = "La sesión guardada venció: vuelve a conectar";

// The account's saved sign-in of the agent counts as expired: the key joins
// the expired set, and the sign-in status answers "not signed in" with
// kExpiredLoginDetail until the agent's cached state is forgotten. The
// agent's status generation moves on, so a probe already running cannot
// store an older answer over it.
void mark_login_expired(AgentKind agent, const core::Identity& identity);

}  // namespace savrun::auth
