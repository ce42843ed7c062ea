#include "shell/http_head.h"

#include <algorithm>
#include <cctype>

#include "base/encoding.h"

namespace savrun::shell::http {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// A token of the HTTP grammar: methods and header names.
bool is_token(std::string_view text) {
    if (text.empty()) return false;
    return std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    });
}

}  // namespace

std::optional<std::string_view> Request::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (k == name) return std::string_view(v);
    return std::nullopt;
}

std::optional<std::string> Request::query_param(std::string_view name) const {
    return base::query_param(query, name);
}

std::string_view trim_spaces(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::optional<int> parse_head(std::string_view head, Request& request) {
    auto line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    auto sp1 = line.find(' ');
    if (sp1 == std::string_view::npos || !is_token(line.substr(0, sp1))) return 400;
    auto sp2 = line.rfind(' ');
    if (sp2 == sp1) return 400;
    request.method = std::string(line.substr(0, sp1));
    request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    auto version = line.substr(sp2 + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return 400;
    if (request.target.empty() || request.target.front() != '/') return 400;
    auto q = request.target.find('?');
    request.path = request.target.substr(0, q);
    request.query = q == std::string::npos ? std::string() : request.target.substr(q + 1);

    std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
    while (!rest.empty()) {
        auto end = rest.find("\r\n");
        auto field = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        if (field.empty()) continue;
        auto colon = field.find(':');
        if (colon == std::string_view::npos || !is_token(field.substr(0, colon))) return 400;
        request.headers.emplace_back(lower(field.substr(0, colon)), std::string(trim_spaces(field.substr(colon + 1))));
    }
    // One Host, and one length: two that differ leave the body's end unknown.
    std::optional<std::string_view> length;
    int hosts = 0;
    for (const auto& [name, value] : request.headers) {
        if (name == "host" && ++hosts > 1) return 400;
        if (name == "content-length") {
            if (length && *length != value) return 400;
            length = value;
        }
    }
    if (version == "HTTP/1.0") request.headers.emplace_back("x-http-version", "1.0");
    return std::nullopt;
}

}  // namespace savrun::shell::http
