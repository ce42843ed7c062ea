// Which credential-store NAMEs hold an agent's API key and settings, and the
// variable under which the agent's program receives its key.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/agent_kind.h"
#include "core/identity.h"

namespace savrun::core {

// Every NAME under which the agent's key or settings may be stored in
// "savrun-api", whether or not it is.
std::vector<std::string> api_key_env_names(AgentKind kind);

// The NAME of the agent's key (for the agents reached through ACP adapters,
// that of the provider the account selected), or AGENTS_API_KEY_UNSUPPORTED;
// the store's error when the selected provider could not be read.
Result<std::string> api_key_name_for(const Identity& identity, AgentKind kind);

struct AgentApiKey {
    std::string variable;  // what the agent's program reads
    std::string key;
};

// The stored key when it passes the key rule; none when nothing that passes
// is stored; the store's error when it could not be read.
Result<std::optional<AgentApiKey>> read_agent_api_key(const Identity& identity, AgentKind kind);

// The NAME of a setting ("provider" or "base_url"), or none; the store's
// error when the selected provider could not be read.
Result<std::optional<std::string>> agent_config_var(const Identity& identity, AgentKind kind,
                                                    std::string_view setting);

// 8 to 400 characters from "!" to "~" (the value is already trimmed).
bool is_valid_api_key(std::string_view key);
// A provider id of the agent, or a complete https address.
bool is_valid_agent_config_value(AgentKind kind, std::string_view setting, std::string_view value);

}  // namespace savrun::core
