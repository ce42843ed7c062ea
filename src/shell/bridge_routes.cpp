#include "shell/bridge_routes.h"

#include "base/encoding.h"

#include <fmt/format.h>

#include "base/json_limits.h"
#include "base/text.h"
#include "shell/app_config.h"
#include "platform/ct_compare.h"

namespace savrun::shell {

namespace {

constexpr std::string_view kCommandPrefix = "/ipc/";

bool token_matches(std::string_view given, std::string_view token) {
    return platform::equal_in_constant_time(given, token);
}

// Each element of a comma-separated header list, trimmed.
template <class Each>
void for_each_listed(std::string_view list, Each each) {
    while (!list.empty()) {
        auto comma = list.find(',');
        each(http::trim_spaces(list.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
}

// Accept-Encoding names br with a weight above zero.
bool accepts_brotli(const http::Request& request) {
    auto header = request.header("accept-encoding");
    if (!header) return false;
    bool accepted = false;
    for_each_listed(*header, [&](std::string_view item) {
        auto semicolon = item.find(';');
        if (!base::ascii_iequals(http::trim_spaces(item.substr(0, semicolon)), "br")) return;
        accepted = true;
        if (semicolon == std::string_view::npos) return;
        auto parameter = http::trim_spaces(item.substr(semicolon + 1));
        // "q=0", "q=0.0" …: br refused.
        if (parameter.size() > 2 && base::ascii_iequals(parameter.substr(0, 2), "q=") &&
            parameter.find_first_not_of("0.", 2) == std::string_view::npos)
            accepted = false;
    });
    return accepted;
}

// The request already holds one of these validators.
bool holds_validator(const http::Request& request, std::string_view a, std::string_view b) {
    auto header = request.header("if-none-match");
    if (!header) return false;
    bool held = false;
    for_each_listed(*header, [&](std::string_view tag) {
        if (tag.starts_with("W/")) tag.remove_prefix(2);
        if (tag == "*" || tag == a || tag == b) held = true;
    });
    return held;
}

}  // namespace

BridgeRoute bridge_route(const http::Request& request) {
    if (request.path.starts_with(kCommandPrefix)) return BridgeRoute::Command;
    if (request.path == "/events") return BridgeRoute::Events;
    if (request.path == "/drop") return BridgeRoute::Drop;
    return BridgeRoute::File;
}

BridgeGate::BridgeGate(std::uint16_t port, std::string token)
    : port_(port),
      token_(std::move(token)),
      numeric_host_(fmt::format("127.0.0.1:{}", port)),
      named_host_(fmt::format("localhost:{}", port)) {}

bool BridgeGate::host_allowed(const http::Request& request) const {
    auto host_header = request.header("host");
    if (!host_header) return false;
    return *host_header == numeric_host_ || *host_header == named_host_;
}

bool BridgeGate::authorized(const http::Request& request, bool query_allowed) const {
    if (auto auth = request.header("authorization"); auth && auth->starts_with("Bearer "))
        if (token_matches(auth->substr(7), token_)) return true;
    if (query_allowed)
        if (auto given = request.query_param("token"); given && token_matches(*given, token_)) return true;
    return false;
}

http::HeadVerdict BridgeGate::check(const http::Request& head) const {
    if (!host_allowed(head)) return {text_response(403, "Forbidden"), false};
    const auto route = bridge_route(head);
    const bool ipc = route == BridgeRoute::Command || route == BridgeRoute::Drop || head.path == "/ipc";
    const bool events = route == BridgeRoute::Events;
    const bool trusted = (ipc || events) && authorized(head, events);
    if ((ipc || events) && !trusted) return {text_response(401, "Unauthorized"), false};
    if (ipc) {
        if (head.method != "POST") return {text_response(405, "Method Not Allowed"), true};
        if (route != BridgeRoute::Command && route != BridgeRoute::Drop) return {text_response(404, "Not Found"), true};
        return {std::nullopt, true};
    }
    if (head.method != "GET" && head.method != "HEAD") return {text_response(405, "Method Not Allowed"), trusted};
    return {std::nullopt, trusted};
}

std::optional<std::vector<std::string>> dropped_paths(std::string_view body) {
    constexpr std::size_t kMostPaths = 64;
    auto value = base::parse_json_bounded(body);
    if (!value || !value->is_object()) return std::nullopt;
    auto list = value->find("paths");
    if (list == value->end() || !list->is_array() || list->size() > kMostPaths) return std::nullopt;
    std::vector<std::string> paths;
    for (const auto& path : *list) {
        if (!path.is_string()) return std::nullopt;
        paths.push_back(path.get<std::string>());
    }
    return paths;
}

Invocation bridge_invocation(http::Request& request) {
    Invocation invocation;
    // Browsers percent-encode "|" in a path ("plugin:window%7Cminimize").
    invocation.command = base::percent_decode(request.path.substr(kCommandPrefix.size()));
    invocation.text = std::move(request.body);
    invocation.args_unread = true;
    return invocation;
}

http::Response front_end_response(const EmbeddedFiles& files, const http::Request& request) {
    const EmbeddedEntry* entry = front_end_entry(files, request.path);
    if (!entry) return text_response(404, "Not Found");
    const std::string& tag = files.etag(*entry);
    // The packed representation has a validator of its own.
    const std::string packed_tag = tag.substr(0, tag.size() - 1) + "-br\"";
    const bool packed = accepts_brotli(request);

    http::Headers headers;
    headers.emplace_back("ETag", packed ? packed_tag : tag);
    headers.emplace_back("Cache-Control",
                         has_hashed_name(entry->path) ? "public, max-age=31536000, immutable" : "no-cache");
    headers.emplace_back("Vary", "Accept-Encoding");
    if (holds_validator(request, tag, packed_tag)) return {304, std::move(headers), {}};

    std::string body;
    if (packed) {
        headers.emplace_back("Content-Encoding", "br");
        body = std::string(entry->data);
    } else {
        const std::string* decoded = files.decoded(*entry);
        if (!decoded) return text_response(404, "Not Found");
        body = *decoded;
    }
    http::Response response{200, {{"Content-Type", std::string(entry->content_type)}}, std::move(body)};
    if (entry->path.ends_with(".html")) response.headers.emplace_back("Content-Security-Policy", files.policy(*entry));
    for (auto& header : headers) response.headers.push_back(std::move(header));
    return response;
}

http::Response json_response(int status, const Json& body) { return json_text_response(status, json_text(body)); }

http::Response json_text_response(int status, std::string body) {
    http::Response response{status, {}, std::move(body)};
    response.fixed_headers = "Content-Type: application/json\r\nCache-Control: no-store\r\n";
    return response;
}

http::Response text_response(int status, std::string_view text) {
    return {status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::string(text)};
}

}  // namespace savrun::shell
