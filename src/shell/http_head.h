// The head of a request to the loopback server (shell/http_server.h): the
// request line and the header fields, read and checked before any of the
// body is.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace savrun::shell::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;    // the target up to "?", not decoded
    std::string query;   // after "?", not decoded
    Headers headers;     // names lower-cased
    std::string body;

    // The first header of that (lower-case) name.
    std::optional<std::string_view> header(std::string_view name) const;
    // The decoded value of a query parameter.
    std::optional<std::string> query_param(std::string_view name) const;
};

// A header value or list item without the spaces and tabs around it.
std::string_view trim_spaces(std::string_view text);

// The request line and the header fields; the status to answer when they
// cannot be served.
std::optional<int> parse_head(std::string_view head, Request& request);

}  // namespace savrun::shell::http
