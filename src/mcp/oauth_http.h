// The HTTP side of an MCP server's OAuth connection: a new client for each
// request (10 seconds to connect, 30 in all), the URL rule every address
// must pass, and the readings of the answers that several requests share.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/url.h"
#include "mcp/mcp_http.h"
#include "mcp/mcp_http_internal.h"
#include "platform/http.h"

namespace savrun::mcp {

inline constexpr std::size_t kOAuthBodyLimit = 1'048'576;
inline constexpr std::chrono::milliseconds kOAuthConnectLimit{10'000};

// https, or http on the host "127.0.0.1" or "localhost" exactly; the parsed
// address. MCP_OAUTH_INVALID_URL / MCP_OAUTH_HTTPS_REQUIRED name the text as
// given.
Result<base::WebUrl> validate_oauth_url(std::string_view text);

// Sends `request` with a client of its own. With `follow`, redirects are
// followed (at most 10), each target passing the URL rule; without, a
// redirect is the answer, and nothing the request carries goes elsewhere.
// A client that cannot be made: MCP_OAUTH_HTTP_CLIENT_FAILED; no answer
// head: `failure_code` with `failure_prefix` before the client's text.
Result<HttpAnswer> oauth_send(platform::HttpRequest request, bool follow, std::string_view failure_code,
                              std::string_view failure_prefix);

// A body read as JSON, refused (none) past a modest nesting.
std::optional<nlohmann::json> parse_oauth_json(std::string_view body);

// "error_description", else "error" (strings), else "sin detalle".
std::string oauth_failure_detail(const nlohmann::json& answer);

namespace detail {
// Tests only: every OAuth request of the process goes through these HTTP
// client settings ("host:port:connect-host:connect-port" entries, and the
// one certificate authority trusted), so that a loopback stand-in can
// answer for a public authorization server.
void set_oauth_test_network(std::vector<std::string> connect_to, std::optional<std::filesystem::path> ca_file);
}  // namespace detail

}  // namespace savrun::mcp
