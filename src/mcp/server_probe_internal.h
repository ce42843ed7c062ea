// The steps of the server probe over stdio (mcp/server_probe.h) that only the MCP
// code and its tests use.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcp/server_probe.h"

namespace savrun::mcp {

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

// Starts the server's command in the system's temporary folder with the
// child environment, its declared variables that have values (never
// "Authorization", never a provider key) and the account profile's agent
// folders, and lists its tools.
Result<nlohmann::ordered_json> test_stdio_server(const McpServer& server, const core::Identity& identity,
                                                 const McpSecrets& secrets,
                                                 std::chrono::milliseconds deadline = kStdioReplyDeadline);

}  // namespace savrun::mcp
