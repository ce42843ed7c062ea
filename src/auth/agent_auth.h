// The sign-in status of the agents as the window asks for it: answers per
// account, account generation and agent, cached for 20 seconds, probes of
// one agent never side by side, and never an answer stored that a sign-in,
// a logout or an account change made stale meanwhile.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "auth/auth_caches.h"
#include "auth/auth_probes.h"
#include "base/error.h"
#include "core/agent_kind.h"
#include "core/identity.h"
#include "platform/process_inventory.h"

namespace savrun::auth {

// The sign-in status's long-lived state, registered by the shell.
class AgentAuth {
public:
    AuthProbeTools tools;
    // The sign-in probe (tests replace it to answer states no program
    // gives, such as an unknown one without detail).
    std::function<AuthStatus(const AuthProbeTools&, core::AgentKind, const core::Identity&)> probe = probe_agent_auth;
    // The monotonic clock the cache's ages are measured on.
    std::function<Instant()> now = [] { return std::chrono::steady_clock::now(); };
    // The user's processes as the Antigravity take-over looks at them.
    std::function<platform::InventoryResult()> inventory_processes = platform::inventory_processes;
    // Removes the account's Antigravity ACP profile with its cached quota
    // (the usage subsystem's, handed over at start-up).
    std::function<Result<void>(std::string_view user_id)> delete_agy_acp_profile;

    // The lock of the agent's session, held for a whole status probe and by
    // the other operations on that session (logout; for Antigravity also
    // adoption, take-over and the model listing). One per agent, except the
    // four agents run with the user's API key, which share one. Taken before
    // the current-account lock.
    std::mutex& session_lock(core::AgentKind agent);

private:
    std::array<std::mutex, 8> session_locks_;
};

// The command: the agent's `AuthStatus` for the account, from the cache when
// it may be given (see AuthStatusCache::lookup), else from a new probe.
// `force` (null: false) skips a young entry, not one stored while this
// request waited.
Result<nlohmann::ordered_json> agent_auth(AgentAuth& auth, core::AgentKind agent, std::optional<bool> force,
                                          const std::optional<core::Identity>& identity);

}  // namespace savrun::auth
