// What every user of an MCP server derives from its record before starting
// or contacting it: the checks of its names and texts, the header name its
// secret is sent under, its stored secrets, its program and arguments, and
// the variables that carry its secrets in an agent run.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/identity.h"
#include "mcp/mcp_server.h"

namespace savrun::mcp {

// The secret name under which a server's authorization value is stored.
inline constexpr std::string_view kAuthorizationSecret = "Authorization";

// The first rule the server breaks: its name or a variable name (a bare
// text), variables equal but for case (MCP_DUPLICATE_ENV), its header name
// (MCP_INVALID_AUTH_HEADER), a tool name (MCP_INVALID_TOOL_NAME), a "${"
// in its command line, program, arguments or url (MCP_TEMPLATE_NOT_ALLOWED).
Result<void> validate_mcp_server(const McpServer& server);

// "X-API-Key" or "X-Consumer-Api-Key" when the name is one of them, letter
// case aside; "Authorization" for anything else.
std::string canonical_auth_header(std::string_view name);

// The server's stored secrets by name as declared, plus "Authorization"
// when it has one; what cannot be read is left out. Never fails.
std::map<std::string, std::string> load_mcp_secrets(const McpServer& server, const core::Identity& identity);

struct McpCommand {
    std::string program;
    std::vector<std::string> args;

    friend bool operator==(const McpCommand&, const McpCommand&) = default;
};

// The line split into words (quotes group and are dropped, no escapes), the
// first word the program: an absolute path to an existing file as given,
// else the program found along the refreshed PATH, else the word unchanged
// so that starting it reports the system's error. MCP_COMMAND_REQUIRED for
// a line without words.
Result<McpCommand> resolve_mcp_command(std::string_view command_line);

// The variable through which an agent run hands the secret `name` of the
// server at `index` (from 0) of its list to that server:
// "SAVRUN_MCP_<index>_<NAME>", NAME upper-cased with every "-" as "_".
std::string mcp_env_var_name(std::size_t index, std::string_view name);
// The one for its authorization value: "SAVRUN_MCP_<index>_AUTH".
std::string mcp_auth_env_var_name(std::size_t index);

}  // namespace savrun::mcp
