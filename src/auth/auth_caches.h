// The process-wide caches of the agents' sign-in state: the cached answers of
// the sign-in status query and the saved sign-ins found expired, both per
// account, account generation and agent. The sign-in code fills them; a
// change of account empties them and a change of the Antigravity owner
// forgets Antigravity's entries.
//
// Lock order: an agent's session lock, then the current-account lock, then
// the owner snapshot's mutex, then either cache's mutex (each taken alone,
// never both; the caches are auth's own, auth/auth_caches_internal.h).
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

// Forgets one agent's cached sign-in state for every account, so the next
// status query probes afresh and a probe running now stores nothing.
void forget_agent_auth(AgentKind agent);
// Empties both caches; every running probe stores nothing.
void clear_agent_auth_caches();

// The account's saved sign-in of the agent counts as expired: the key joins
// the expired set, and the sign-in status answers "not signed in" with
// kExpiredLoginDetail until the agent's cached state is forgotten. The
// agent's status generation moves on, so a probe already running cannot
// store an older answer over it.
void mark_login_expired(AgentKind agent, const core::Identity& identity);

}  // namespace savrun::auth
