#include "base/url.h"

#include <fmt/format.h>
#include <algorithm>
#include <cctype>
#include <vector>

#include "base/encoding.h"

namespace savrun::base {

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char to_lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool is_forbidden_domain_char(unsigned char c) {
    if (c <= 0x20 || c == 0x7F) return true;
    switch (c) {
        case '#':
        case '%':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

// One number of an IPv4 address: decimal, "0x" hexadecimal or "0" octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        part.remove_prefix(2);
        radix = 16;
    } else if (part.size() >= 2 && part[0] == '0') {
        part.remove_prefix(1);
        radix = 8;
    }
    if (part.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : part) {
        int digit = hex_digit_value(c);
        if (digit < 0 || digit >= radix) return std::nullopt;
        // Past 2^32 the exact value no longer matters: it is too large anyway.
        value = std::min<std::uint64_t>(value * radix + digit, 1ull << 40);
    }
    return value;
}

std::vector<std::string_view> split_dots(std::string_view host) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto dot = host.find('.', start);
        parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

bool ends_in_number(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && std::ranges::all_of(last, is_ascii_digit)) return true;
    return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    std::optional<int> compress;
    std::size_t i = 0;
    if (i < input.size() && input[i] == ':') {
        if (input.size() < 2 || input[1] != ':') return std::nullopt;
        i += 2;
        compress = ++piece;
    }
    while (i < input.size()) {
        if (piece == 8) return std::nullopt;
        if (input[i] == ':') {
            if (compress) return std::nullopt;
            ++i;
            compress = ++piece;
            continue;
        }
        int value = 0;
        int length = 0;
        while (length < 4 && i < input.size() && hex_digit_value(input[i]) >= 0) {
            value = value * 16 + hex_digit_value(input[i]);
            ++i;
            ++length;
        }
        if (i < input.size() && input[i] == '.') {
            if (length == 0) return std::nullopt;
            i -= length;
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (i < input.size()) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (input[i] == '.' && numbers_seen < 4)
                        ++i;
                    else
                        return std::nullopt;
                }
                if (i >= input.size() || !is_ascii_digit(input[i])) return std::nullopt;
                while (i < input.size() && is_ascii_digit(input[i])) {
                    int number = input[i] - '0';
                    if (ipv4_piece == -1)
                        ipv4_piece = number;
                    else if (ipv4_piece == 0)
                        return std::nullopt;
                    else
                        ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return std::nullopt;
                    ++i;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (i < input.size() && input[i] == ':') {
            ++i;
            if (i >= input.size()) return std::nullopt;
        } else if (i < input.size()) {
            return std::nullopt;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress) {
        int swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    // The longest run of two or more zero pieces is written "::".
    int best_start = -1, best_length = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j;
    }
    std::string out = "[";
    for (int i = 0; i < 8; ++i) {
        if (i == best_start) {
            out += i == 0 ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        out += fmt::format("{:x}", address[i]);
        if (i != 7) out += ":";
    }
    return out + "]";
}

}  // namespace

std::optional<WebUrl> parse_web_url(std::string_view text) {
    WebUrl url;
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(text[0])) return std::nullopt;
    for (char c : text.substr(0, colon)) {
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
        url.scheme.push_back(to_lower(c));
    }
    if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
    std::string_view rest = text.substr(colon + 1);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);

    auto authority_end = rest.find_first_of("/\\?#");
    std::string_view authority = rest.substr(0, authority_end);
    rest = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);

    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        auto split = userinfo.find(':');
        url.username = std::string(userinfo.substr(0, split));
        if (split != std::string_view::npos) url.password = std::string(userinfo.substr(split + 1));
        authority = authority.substr(at + 1);
    }

    std::string_view host_text;
    std::string_view port_text;
    bool bracketed = false;
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host_text = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port_text = after.substr(1);
        }
        bracketed = true;
    } else {
        auto port_colon = authority.find(':');
        host_text = authority.substr(0, port_colon);
        if (port_colon != std::string_view::npos) port_text = authority.substr(port_colon + 1);
    }
    if (!port_text.empty()) {
        if (!std::ranges::all_of(port_text, is_ascii_digit)) return std::nullopt;
        std::uint32_t port = 0;
        for (char c : port_text) {
            port = port * 10 + (c - '0');
            if (port > 65535) return std::nullopt;
        }
        std::uint16_t default_port = url.scheme == "http" ? 80 : 443;
        if (port != default_port) url.port = static_cast<std::uint16_t>(port);
    }

    if (bracketed) {
        auto address = parse_ipv6(host_text);
        if (!address) return std::nullopt;
        url.host_kind = HostKind::ipv6;
        url.ipv6 = *address;
        url.host = serialize_ipv6(*address);
    } else {
        if (host_text.empty()) return std::nullopt;
        std::string domain = percent_decode(host_text);
        for (char& c : domain) {
            auto byte = static_cast<unsigned char>(c);
            if (byte >= 0x80 || is_forbidden_domain_char(byte)) return std::nullopt;
            c = to_lower(c);
        }
        if (domain.empty()) return std::nullopt;
        if (ends_in_number(domain)) {
            auto address = parse_ipv4(domain);
            if (!address) return std::nullopt;
            url.host_kind = HostKind::ipv4;
            url.ipv4 = *address;
            url.host = fmt::format("{}.{}.{}.{}", *address >> 24, (*address >> 16) & 0xFF, (*address >> 8) & 0xFF,
                                   *address & 0xFF);
        } else {
            url.host = std::move(domain);
        }
    }

    auto fragment_start = rest.find('#');
    if (fragment_start != std::string_view::npos) {
        url.fragment = std::string(rest.substr(fragment_start + 1));
        rest = rest.substr(0, fragment_start);
    }
    auto query_start = rest.find('?');
    if (query_start != std::string_view::npos) {
        url.query = std::string(rest.substr(query_start + 1));
        rest = rest.substr(0, query_start);
    }
    url.path = rest.empty() ? "/" : std::string(rest);
    for (char& c : url.path)
        if (c == '\\') c = '/';
    return url;
}

namespace {

// Drops "." segments and lets ".." remove the segment before it.
std::string remove_dot_segments(std::string_view path) {
    std::vector<std::string_view> kept;
    std::size_t start = 1;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view segment = path.substr(start, end - start);
        bool last = end == path.size();
        if (segment == ".") {
            if (last) kept.emplace_back();
        } else if (segment == "..") {
            if (!kept.empty()) kept.pop_back();
            if (last) kept.emplace_back();
        } else {
            kept.push_back(segment);
        }
        start = end + 1;
    }
    std::string out;
    for (auto segment : kept) {
        out += '/';
        out += segment;
    }
    return out.empty() ? "/" : out;
}

bool has_scheme(std::string_view text) {
    if (text.empty() || !is_ascii_alpha(text[0])) return false;
    for (char c : text) {
        if (c == ':') return true;
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

}  // namespace

std::optional<WebUrl> resolve_web_url(const WebUrl& base, std::string_view reference) {
    if (has_scheme(reference)) return parse_web_url(reference);
    std::string origin = base.scheme + ":";
    if (reference.starts_with("//")) return parse_web_url(origin + std::string(reference));
    WebUrl authority_only = base;
    authority_only.path = "/";
    authority_only.query.reset();
    authority_only.fragment.reset();
    std::string prefix = web_url_text(authority_only);
    prefix.pop_back();  // the "/" of the empty path
    if (reference.empty() || reference.starts_with("#") || reference.starts_with("?")) {
        std::string path = base.path;
        if (!reference.starts_with("?") && base.query) path += "?" + *base.query;
        return parse_web_url(prefix + path + std::string(reference));
    }
    auto split = std::min(reference.size(), reference.find_first_of("?#"));
    std::string path(reference.substr(0, split));
    if (!reference.starts_with("/")) path = base.path.substr(0, base.path.rfind('/') + 1) + path;
    return parse_web_url(prefix + remove_dot_segments(path) + std::string(reference.substr(split)));
}

std::string web_url_text(const WebUrl& url) {
    std::string out = url.scheme + "://";
    if (!url.username.empty() || !url.password.empty()) {
        out += url.username;
        if (!url.password.empty()) out += ":" + url.password;
        out += "@";
    }
    out += url.host;
    if (url.port) out += ":" + std::to_string(*url.port);
    out += url.path;
    if (url.query) out += "?" + *url.query;
    if (url.fragment) out += "#" + *url.fragment;
    return out;
}

}  // namespace savrun::base
