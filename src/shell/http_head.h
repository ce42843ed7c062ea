// The head of a request to the loopback server (shell/http_server.h): the
// request line and the header fields, read and checked before any of the
// body is.
#pragma once

#include <cstdint>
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
    std::string body;
    // Sent as HTTP/1.0.
    bool http_1_0 = false;

    // The first header of that (lower-case) name.
    std::optional<std::string_view> header(std::string_view name) const;
    // The decoded value of a query parameter.
    std::optional<std::string> query_param(std::string_view name) const;
    // Empty again, its buffers kept for the next request of the connection.
    void clear();

private:
    friend std::optional<int> parse_head(std::string_view head, Request& request);
    // The header lines as sent, names lower-cased; `fields_` place each
    // name and value in them, so that a head costs no allocation per header.
    struct Field {
        std::uint32_t name_at, name_size, value_at, value_size;
    };
    std::string field_bytes_;
    std::vector<Field> fields_;
};

// A header value or list item without the spaces and tabs around it.
std::string_view trim_spaces(std::string_view text);

// The request line and the header fields; the status to answer when they
// cannot be served.
std::optional<int> parse_head(std::string_view head, Request& request);

}  // namespace savrun::shell::http
