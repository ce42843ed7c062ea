// Names of variables that MCP servers may receive: the one rule shared by the
// secret commands, the MCP server checks and the environments of agent runs.
#pragma once

#include <span>
#include <string_view>

namespace savrun::core {

// 1 to 80 ASCII letters, digits or "_", not starting with a digit, and not
// reserved.
bool is_valid_env_name(std::string_view name);

// Provider keys and tokens, system variables, and the prefixes of the agents,
// their providers, this application and its web view (compared upper-cased);
// also the names that would stand for another secret of the same server:
// "Authorization" (its authorization value) and a name ending in "__P" and
// digits (a part of a long stored value).
bool is_reserved_env_name(std::string_view name);

// An MCP server's name as a namespace of secrets: 1 to 40 ASCII letters,
// digits, "-" or "_".
bool is_valid_mcp_server_name(std::string_view name);

// "savrun-api" in any letter case: the namespace of the agents' API keys and
// settings, which a server of that name would overwrite, delete and receive.
bool is_reserved_mcp_server_name(std::string_view name);

// A variable of an MCP server that may hold a secret: "Authorization", or a
// valid variable name.
bool is_valid_mcp_secret_name(std::string_view name);

// The 13 provider key variables, which no MCP server process receives.
std::span<const std::string_view> provider_key_names();

}  // namespace savrun::core
