// Signing an agent out for the signed-in account: the CLI's own logout
// (Claude Code, Codex), the deletion of Antigravity's saved credential
// checked by a fresh status, or the removal of the account's own profile
// folder (Muse Code, Antigravity through its ACP server). The Antigravity
// owner stays as it was.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "auth/agent_auth.h"
#include "base/error.h"
#include "core/agent_kind.h"
#include "core/identity.h"

namespace savrun::auth {

// The command: the success sentence as a JSON string, or the error. Agents
// without a session of their own (Ollama, the ones run with an API key) and
// the candidates are refused before anything changes.
Result<nlohmann::ordered_json> logout_agent(AgentAuth& auth, core::AgentKind agent,
                                            const std::optional<core::Identity>& identity);

}  // namespace savrun::auth
