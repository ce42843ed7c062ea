// The HTTP and server-sent-events steps of the server test (mcp/mcp_http.h)
// that only the MCP code and its tests use.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/mcp_http.h"

namespace savrun::mcp {

inline constexpr std::size_t kMcpBodyLimit = 1'048'576;
inline constexpr std::chrono::milliseconds kMcpRequestLimit{30'000};
inline constexpr int kMcpMaxRedirects = 10;

// A request's answer whose head has arrived; the body is read from `stream`
// after `first`, the bytes that came with the head.
struct HttpAnswer {
    std::unique_ptr<platform::HttpStream> stream;
    platform::HttpStreamHead head;
    std::string first;
    std::chrono::steady_clock::time_point deadline;
};

// How far redirects are followed.
struct FollowRule {
    // 0: a redirect is the answer itself.
    int max_redirects = kMcpMaxRedirects;
    std::chrono::milliseconds connect_timeout = kMcpRequestLimit;
    // A target it refuses is not followed: the redirect is the answer.
    std::function<bool(const base::WebUrl&)> may_follow;
};

// The secret map: variable name to value, names compared byte for byte.
using McpSecrets = std::map<std::string, std::string>;

// Scheme, "://", host, and ":port" when the port is not the scheme's own.
std::string url_origin(const base::WebUrl& url);

// Sends the request within kMcpRequestLimit and waits for the final head,
// following redirects as described above. `auth_header` names the header
// that carries a secret (empty: none). The failure is the client's text.
std::expected<HttpAnswer, std::string> send_following(platform::HttpClient& client, platform::HttpRequest request,
                                                      std::string_view auth_header, const FollowRule& rule = {});

// The whole body, refused when longer than `limit` bytes: at once when the
// head declares such a length (MCP_RESPONSE_TOO_LARGE), else as soon as more
// arrived; MCP_RESPONSE_READ_FAILED with the client's text when reading fails.
Result<std::string> read_body_limited(HttpAnswer& answer, std::size_t limit);

// The JSON values of a reply body: the body's one JSON document (an array
// gives its elements), else the "data:" lines of an event stream, each read
// alone; those that do not parse are skipped. Never fails.
std::vector<nlohmann::ordered_json> parse_reply_values(std::string_view text);

// The answers of the two transports: tools/list's "result", or null.
Result<nlohmann::ordered_json> test_over_http(platform::HttpClient& client, const McpServer& server,
                                              const McpSecrets& secrets);
Result<nlohmann::ordered_json> test_over_sse(platform::HttpClient& client, const McpServer& server,
                                             const McpSecrets& secrets);

}  // namespace savrun::mcp
