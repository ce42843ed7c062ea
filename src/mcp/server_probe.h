// The MCP server probe behind the "mcp_test" command: the front end checks
// a server before it is saved by listing its tools over its transport. The
// definition is checked, the stored secrets merged with the ones typed for
// this probe only, a stored OAuth connection brought up to date, and the
// tools come back with a kind that tells whether each one only reads.
// Nothing is stored.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/identity.h"
#include "mcp/mcp_http.h"
#include "mcp/mcp_http_internal.h"
#include "mcp/mcp_server.h"
#include "mcp/oauth_state.h"

namespace savrun::mcp {

// How long a server started over stdio may take to list its tools.
inline constexpr std::chrono::milliseconds kStdioReplyDeadline{90'000};
// The description of a tool and the standard-error detail are cut to these
// many characters.
inline constexpr std::size_t kToolDescriptionChars = 200;
inline constexpr std::size_t kNoResponseDetailChars = 300;

// The secrets argument: an object of texts.
Result<McpSecrets> read_mcp_secrets(const nlohmann::ordered_json& value);

// The command: the tools of the server, or the first failure.
struct McpTestTools {
    OAuthSlots& slots;
    const McpHttp& http;
    std::chrono::milliseconds stdio_deadline = kStdioReplyDeadline;
};
Result<nlohmann::ordered_json> mcp_test(const McpTestTools& tools, const McpServer& server, const McpSecrets& secrets,
                                        const std::optional<core::Identity>& identity);

}  // namespace savrun::mcp
