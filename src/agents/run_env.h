// The environment of an agent's process for one run: the run's MCP
// variables, none of the provider keys of the parent, the account's agent
// profile folders, and the API key the account stored for the agent.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/agent_kind.h"
#include "core/command.h"
#include "core/identity.h"

namespace savrun::agents {

// Removed from every run's environment: only a key the account stored may
// reach the agent.
inline constexpr std::array<std::string_view, 13> kProviderKeyVariables = {
    "ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "OPENAI_API_KEY", "CODEX_API_KEY",     "MISTRAL_API_KEY",
    "META_API_KEY",      "GEMINI_API_KEY",       "GOOGLE_API_KEY", "GOOGLE_GENAI_USE_VERTEXAI", "KIMI_API_KEY",
    "MOONSHOT_API_KEY",  "XAI_API_KEY",          "GROK_API_KEY"};

// Sets the MCP variables ("SAVRUN_MCP_…" always, other names only when not
// reserved), then removes the provider keys, then sets the account's
// profile folders (CLAUDE_CONFIG_DIR, CODEX_HOME); fails with the profile's
// error.
Result<void> prepare_run_env(core::Command& command,
                             const std::vector<std::pair<std::string, std::string>>* mcp_env,
                             const core::Identity& identity);

// The stored key of the agent and its variable, read while the identity is
// the current account (else IDENTITY_CHANGED); none when nothing is stored.
Result<std::optional<std::pair<std::string, std::string>>> agent_api_key_env(const core::Identity& identity,
                                                                             core::AgentKind kind);

}  // namespace savrun::agents
