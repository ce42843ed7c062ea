/*
 * Splits the head of an HTTP request into method, target, path, query and header fields, and gives
 * status 400 where its form is wrong. parse_head fills a Request in place: it copies the header
 * lines into one buffer and records each name and value as an offset and a size there.
 * Request::header later cuts its views out of that same buffer, so they hold only until the next
 * parse_head or clear on that Request.
 */
#include "shell/http_head.h"

#include <array>

#include "base/encoding.h"

namespace savrun::shell::http {

namespace {

// A character of a token of the HTTP grammar (methods and header names),
// looked up rather than classified one call at a time.
constexpr std::array<bool, 256> kTokenChars = [] {
    std::array<bool, 256> table{};
    for (int c = '0'; c <= '9'; ++c) table[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) table[c] = table[c - 'a' + 'A'] = true;
    // The cast keeps the index from going negative where char is signed.
    for (char c : std::string_view("!#$%&'*+-.^_`|~")) table[static_cast<unsigned char>(c)] = true;
    return table;
}();

bool is_token(std::string_view text) {
    // Refusing empty text here also refuses an empty method and a header line that begins with its
    // colon.
    if (text.empty()) return false;
    for (char c : text)
        if (!kTokenChars[static_cast<unsigned char>(c)]) return false;
    return true;
}

}  // namespace

std::optional<std::string_view> Request::header(std::string_view name) const {
    const std::string_view bytes(field_bytes_);
    for (const auto& field : fields_)
        if (bytes.substr(field.name_at, field.name_size) == name) return bytes.substr(field.value_at, field.value_size);
    return std::nullopt;
}

std::optional<std::string> Request::query_param(std::string_view name) const {
    return base::query_param(query, name);
}

void Request::clear() {
    method.clear();
    target.clear();
    path.clear();
    query.clear();
    body.clear();
    http_1_0 = false;
    field_bytes_.clear();
    fields_.clear();
}

std::string_view trim_spaces(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// After a 400 the request may be partly filled, since its fields are assigned before the header
// lines are checked. The body is left untouched.
std::optional<int> parse_head(std::string_view head, Request& request) {
    auto line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    auto sp1 = line.find(' ');
    if (sp1 == std::string_view::npos || !is_token(line.substr(0, sp1))) return 400;
    auto sp2 = line.rfind(' ');
    // A line with a single space, such as "GET /", has no version part.
    if (sp2 == sp1) return 400;
    const auto target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    auto version = line.substr(sp2 + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return 400;
    if (target.empty() || target.front() != '/') return 400;
    request.method.assign(line.substr(0, sp1));
    request.target.assign(target);
    // "/a?b=1" gives path "/a" and query "b=1"; without a "?" the path is the whole target.
    auto q = target.find('?');
    request.path.assign(target.substr(0, q));
    request.query.assign(q == std::string_view::npos ? std::string_view() : target.substr(q + 1));

    // The lines after the request line, kept whole; names lower-cased in place.
    request.field_bytes_.assign(line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2));
    request.fields_.clear();
    std::string& bytes = request.field_bytes_;
    std::size_t at = 0;
    while (at < bytes.size()) {
        auto end = bytes.find("\r\n", at);
        if (end == std::string::npos) end = bytes.size();
        const std::string_view field = std::string_view(bytes).substr(at, end - at);
        const std::size_t field_at = at;
        at = end + 2;
        if (field.empty()) continue;
        auto colon = field.find(':');
        // A space is no token character, so a name followed by a space, or a continuation line
        // that starts with one, is refused.
        if (colon == std::string_view::npos || !is_token(field.substr(0, colon))) return 400;
        // Lower-casing keeps the length, so offsets stay valid.
        for (std::size_t i = field_at; i < field_at + colon; ++i)
            if (bytes[i] >= 'A' && bytes[i] <= 'Z') bytes[i] = static_cast<char>(bytes[i] - 'A' + 'a');
        const auto value = trim_spaces(field.substr(colon + 1));
        // "Host: a" at offset 0 is stored as name 0, size 4, and value 6, size 1.
        request.fields_.push_back({static_cast<std::uint32_t>(field_at), static_cast<std::uint32_t>(colon),
                                   static_cast<std::uint32_t>(value.data() - bytes.data()),
                                   static_cast<std::uint32_t>(value.size())});
    }
    // One Host, and one length: two that differ leave the body's end unknown.
    std::optional<std::string_view> length;
    int hosts = 0;
    const std::string_view all(bytes);
    for (const auto& field : request.fields_) {
        const auto name = all.substr(field.name_at, field.name_size);
        const auto value = all.substr(field.value_at, field.value_size);
        if (name == "host" && ++hosts > 1) return 400;
        if (name == "content-length") {
            // Values are compared as text: a repeated "5" passes, while "5" and "05" are refused.
            if (length && *length != value) return 400;
            length = value;
        }
    }
    request.http_1_0 = version == "HTTP/1.0";
    return std::nullopt;
}

}  // namespace savrun::shell::http
