// The MCP server test: the front end checks a server before it is saved by
// listing its tools over its transport. The definition is checked, the
// stored secrets merged with the ones typed for this test only, a stored
// OAuth connection brought up to date, and the tools come back with a kind
// that tells whether each one only reads. Nothing is stored.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/identity.h"
#include "mcp/mcp_http.h"
#include "mcp/mcp_server.h"
#include "mcp/oauth_state.h"

namespace savrun::mcp {

// How long a server started over stdio may take to list its tools.
inline constexpr std::chrono::milliseconds kStdioReplyDeadline{90'000};
// The description of a tool and the standard-error detail are cut to these
// many characters.
inline constexpr std::size_t kToolDescriptionChars = 200;
inline constexpr std::size_t kNoResponseDetailChars = 300;

// A tools/list result as the answer: [{name, description, kind}] in the
// server's order, kind "lectura", "escritura" or "". Elements without a
// string "name" are left out; anything but an object with a "tools" array
// gives [].
nlohmann::ordered_json parse_mcp_tools(const nlohmann::ordered_json& result);

// A tools/list reply over stdio: MCP_SERVER_ERROR when it carries an
// "error" object, else the tools of its "result".
Result<nlohmann::ordered_json> read_tools_reply(const nlohmann::ordered_json& reply);

// MCP_SERVER_NO_RESPONSE with the last non-blank line of the server's
// standard error (300 characters at most), else a hint to check the
// command and the variables.
base::AppError no_response_error(std::string_view stderr_text);

// The secrets argument: an object of texts.
Result<McpSecrets> read_mcp_secrets(const nlohmann::ordered_json& value);

// Starts the server's command in the system's temporary folder with the
// child environment, its declared variables that have values (never
// "Authorization", never a provider key) and the account profile's agent
// folders, and lists its tools.
Result<nlohmann::ordered_json> test_stdio_server(const McpServer& server, const core::Identity& identity,
                                                 const McpSecrets& secrets,
                                                 std::chrono::milliseconds deadline = kStdioReplyDeadline);

// The command: the tools of the server, or the first failure.
struct McpTestTools {
    OAuthSlots& slots;
    const McpHttp& http;
    std::chrono::milliseconds stdio_deadline = kStdioReplyDeadline;
};
Result<nlohmann::ordered_json> mcp_test(const McpTestTools& tools, const McpServer& server, const McpSecrets& secrets,
                                        const std::optional<core::Identity>& identity);

}  // namespace savrun::mcp
