// The process-wide caches of the agents' sign-in state: the cached answers of
// the sign-in status query and the saved sign-ins found expired, both per
// account, account generation and agent. The sign-in code fills them; a
// change of account empties them and a change of the Antigravity owner
// forgets Antigravity's entries.
//
// Lock order: an agent's session lock, then the current-account lock, then
// the owner snapshot's mutex, then either mutex below (each taken alone,
// never both).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <variant>

#include "auth/auth_status.h"
#include "base/error.h"
#include "core/agent_kind.h"
#include "core/identity.h"

namespace savrun::auth {

using core::AgentKind;
using Instant = std::chrono::steady_clock::time_point;

// An answer cached this long is given again without asking the agent.
inline constexpr std::chrono::seconds kAuthStatusFresh{20};

// (user id, account generation, agent).
using AuthKey = std::tuple<std::string, std::uint64_t, AgentKind>;
AuthKey auth_key(const core::Identity& identity, AgentKind agent);

class AuthStatusCache {
public:
    struct Entry {
        AuthStatus status;
        Instant at;
    };
    // Taken before a probe; an answer stored with an outdated stamp is
    // dropped, so a probe that raced a forget, an expiry mark or a clear
    // leaves nothing.
    struct Stamp {
        std::uint64_t generation = 0;
        std::uint64_t agent_generation = 0;
    };

    Stamp stamp(AgentKind agent) const;
    std::optional<Entry> get(const core::Identity& identity, AgentKind agent) const;
    // Whether the answer was stored (under `at`).
    bool put(const core::Identity& identity, AgentKind agent, AuthStatus status, Stamp stamp, Instant at);

    // The cached answer when it may be given for a request received at
    // `requested`: younger than 20 s at `now` unless `force` (an entry from
    // the future counts as young), or stored at or after `requested` (a
    // probe that finished while the request waited for the agent's session
    // lock). Otherwise the stamp for a new probe, taken under the same lock.
    std::variant<AuthStatus, Stamp> lookup(const core::Identity& identity, AgentKind agent, bool force, Instant now,
                                           Instant requested) const;

    // Raises the agent's generation and stores `status` whatever the stamps.
    void overwrite(const core::Identity& identity, AgentKind agent, AuthStatus status, Instant at);
    // Raises the agent's generation and drops its entries of every account.
    void forget_agent(AgentKind agent);
    // Raises the cache's generation and drops every entry.
    void clear();

    std::uint64_t generation() const;
    std::uint64_t agent_generation(AgentKind agent) const;
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<AuthKey, Entry> entries_;
    std::uint64_t generation_ = 0;
    std::array<std::uint64_t, core::kAllAgents.size()> agent_generations_{};
};

class ExpiredLogins {
public:
    void insert(const core::Identity& identity, AgentKind agent);
    bool contains(const core::Identity& identity, AgentKind agent) const;
    void forget_agent(AgentKind agent);
    void clear();
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::set<AuthKey> entries_;
};

// Forgets one agent's cached sign-in state for every account, so the next
// status query probes afresh and a probe running now stores nothing.
void forget_agent_auth(AgentKind agent);
// Empties both caches; every running probe stores nothing.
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
