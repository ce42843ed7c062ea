// Whether one agent is signed in to its own service for one Savrun account:
// each agent has its own rule (its program's status answer, its ACP token,
// its API key, its sign-in file), and every failure becomes part of the
// answer. The caller holds the agent's session lock.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/auth_status.h"
#include "auth/cli_auth_status.h"
#include "base/error.h"
#include "core/agent_kind.h"
#include "core/cli_runner.h"
#include "core/identity.h"

namespace savrun::auth {

// What the probes reach above this floor, handed over at start-up: where an
// agent's program is, and Antigravity's ACP route and sign-in token.
struct AuthProbeTools {
    std::function<std::optional<std::filesystem::path>(core::AgentKind)> find_agent_cli;
    std::function<bool()> agy_acp_enabled = [] { return false; };
    std::function<bool(std::string_view user_id)> agy_acp_token_present = [](std::string_view) { return false; };
    std::uint64_t cli_seconds = kCliProbeSeconds;
};

AuthStatus probe_agent_auth(const AuthProbeTools& tools, core::AgentKind agent, const core::Identity& identity);

// Muse Code's sign-in file "auth.json" of the account's "muse" profile
// (".config/muse/auth.json" there) is a regular file, not a link, larger
// than 16 bytes.
bool muse_signed_in(const core::Identity& identity);

}  // namespace savrun::auth
