// The parts of auth/auth_caches.h that only the auth code and its tests use.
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

#include "auth/auth_caches.h"

namespace savrun::auth {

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

// The detail of a saved sign-in found expired.
inline constexpr const char* kExpiredLoginDetail = "La sesión guardada venció: vuelve a conectar";

AuthStatusCache& auth_status_cache();
ExpiredLogins& expired_logins();

// Finishes a probe started at `stamp`: IDENTITY_CHANGED when the account is
// no longer `identity`; AUTH_STATUS_CHANGED when the agent's state was
// forgotten, marked expired or cleared meanwhile; otherwise the status,
// stored under `at`. The account is held while the answer is stored.
Result<AuthStatus> commit_auth_status(const core::Identity& identity, AuthStatusCache::Stamp stamp, AuthStatus status,
                                      Instant at);

// A signed-in answer becomes "not signed in" with kExpiredLoginDetail (its
// method and access kept) while the account's sign-in of the agent is
// marked expired; any other answer is left as it is.
AuthStatus apply_expired_login(AuthStatus status, const core::Identity& identity);

}  // namespace savrun::auth
