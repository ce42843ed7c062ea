#include "local_supabase/docker_proxy/proxy_request.h"

#include <vector>

#include "base/encoding.h"
#include "base/text.h"

namespace savrun::local_supabase::docker_proxy {

namespace {

constexpr std::string_view kBlankLine = "\r\n\r\n";

bool is_token_byte(unsigned char c) { return c >= 0x21 && c != 0x7F; }

bool all_token_bytes(std::string_view text) {
    for (unsigned char c : text) {
        if (!is_token_byte(c)) return false;
    }
    return true;
}

// A value may carry a tab but no other control byte: a lone line feed or
// carriage return would start a header line of its own at the engine.
bool clean_value(std::string_view value) {
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

std::vector<std::string_view> split_all(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const auto at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + separator.size());
    }
}

// "&", "#" and the blank escaped again; a key's "=" too, so that no decoded
// key can start a pair of its own (a second "filters" read before ours).
std::string escaped_query_text(std::string_view text, bool key) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '&') out += "%26";
        else if (key && c == '=') out += "%3D";
        else if (c == '#') out += "%23";
        else if (c == ' ') out += "%20";
        else out += c;
    }
    return out;
}

}  // namespace

ProxyChecked<RequestHead> read_request_head(const ClientReader& read) {
    RequestHead head;
    head.bytes.reserve(kHeadRead);
    char scratch[kHeadRead];
    for (;;) {
        const auto got = read(std::span<char>(scratch, sizeof scratch));
        if (got.status == ClientRead::Status::failed) return std::unexpected(ProxyRefusal{std::string("se cortó la conexión")});
        if (got.status == ClientRead::Status::ended || got.bytes == 0)
            return std::unexpected(ProxyRefusal{std::string("conexión cerrada")});
        head.bytes.append(scratch, got.bytes);
        if (const auto end = head.bytes.find(kBlankLine); end != std::string::npos) {
            head.body_offset = end + kBlankLine.size();
            return head;
        }
        if (head.bytes.size() > kHeadLimit) return std::unexpected(ProxyRefusal{std::string("cabecera demasiado grande")});
    }
}

ProxyChecked<ProxyRequest> parse_request_head(std::string_view bytes, std::size_t body_offset) {
    auto fail = [](std::string_view text) { return std::unexpected(ProxyRefusal{std::string(text)}); };
    const auto end = bytes.find(kBlankLine);
    const std::string_view head = bytes.substr(0, end);
    if (!base::is_valid_utf8(head)) return fail("cabecera no es texto");
    const auto lines = split_all(head, "\r\n");

    const auto parts = split_all(lines[0], " ");
    if (parts.size() != 3) return fail("línea de petición inválida");
    const auto method = parts[0];
    const auto target = parts[1];
    const auto version = parts[2];
    if (version.size() < 7 || !version.starts_with("HTTP/1.")) return fail("línea de petición inválida");
    if (method.empty() || method.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string_view::npos)
        return fail("línea de petición inválida");

    if (target.empty() || !target.starts_with('/') || !all_token_bytes(target)) return fail("ruta inválida");
    const auto question = target.find('?');
    const auto path_part = target.substr(0, question);
    const auto query_part = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    const auto decoded = percent_decode_lossy(path_part);
    if (!check_path(decoded)) return fail("ruta inválida");

    ProxyRequest request;
    request.method = std::string(method);
    request.query = parse_query(query_part);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto line = lines[i];
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return fail("cabecera inválida");
        const auto name = line.substr(0, colon);
        const auto value = base::trim_unicode_whitespace(line.substr(colon + 1));
        if (name.empty() || !all_token_bytes(name) || !clean_value(value)) return fail("cabecera inválida");
        request.headers.emplace_back(std::string(name), std::string(value));
    }
    request.path = strip_api_version(decoded);
    if (request.path.size() < decoded.size())
        request.api_version = decoded.substr(2, decoded.size() - request.path.size() - 2);
    request.target = std::string(target);
    request.body_offset = body_offset;
    return request;
}

std::optional<std::uint64_t> parse_content_length(std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    std::string_view digits = *value;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint64_t number = 0;
    for (char c : digits) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (number > (UINT64_MAX - digit) / 10) return std::nullopt;
        number = number * 10 + digit;
    }
    return number;
}

ProxyChecked<std::string> read_body(const ClientReader& read, std::optional<std::uint64_t> length,
                                                  std::string_view prefix) {
    if (!length) return std::unexpected(ProxyRefusal{std::string("falta Content-Length")});
    if (*length > kBodyLimit) return std::unexpected(ProxyRefusal{std::string("cuerpo demasiado grande")});
    const auto wanted = static_cast<std::size_t>(*length);
    std::string body(prefix.substr(0, wanted));
    char scratch[kBodyRead];
    while (body.size() < wanted) {
        const auto room = std::min(wanted - body.size(), sizeof scratch);
        const auto got = read(std::span<char>(scratch, room));
        if (got.status == ClientRead::Status::failed) return std::unexpected(ProxyRefusal{std::string("se cortó la conexión")});
        if (got.status == ClientRead::Status::ended || got.bytes == 0)
            return std::unexpected(ProxyRefusal{std::string("cuerpo incompleto")});
        body.append(scratch, got.bytes);
    }
    return body;
}

std::string rebuild_target(const ProxyRequest& request, std::string_view filters_json) {
    const std::string_view target = request.target;
    std::string out(target.substr(0, target.find('?')));
    out += '?';
    for (const auto& [key, value] : request.query) {
        if (key == "filters") continue;
        out += escaped_query_text(key, true);
        out += '=';
        out += escaped_query_text(value, false);
        out += '&';
    }
    out += "filters=";
    out += base::percent_encode(filters_json);
    return out;
}

std::string build_forward_head(const ProxyRequest& request, std::string_view target, bool upgrade,
                               const std::optional<std::string>& held_body) {
    std::string head = request.method + " " + std::string(target) + " HTTP/1.1\r\n";
    for (const auto& [name, value] : request.headers) {
        const auto lower = base::ascii_lower(name);
        if (lower == "keep-alive" || lower == "proxy-connection") continue;
        if ((lower == "upgrade" || lower == "connection") && !upgrade) continue;
        if (lower == "content-length" && held_body) continue;
        head += name + ": " + value + "\r\n";
    }
    if (!upgrade) head += "Connection: close\r\n";
    if (held_body) head += "Content-Length: " + std::to_string(held_body->size()) + "\r\n";
    head += "\r\n";
    return head;
}

}  // namespace savrun::local_supabase::docker_proxy
