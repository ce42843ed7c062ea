// An http or https address read by the rules browsers use (the WHATWG URL
// standard), for the checks of backend addresses. Internationalised domain
// names are not read: a host with characters outside ASCII is refused.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace savrun::base {

enum class HostKind { domain, ipv4, ipv6 };

struct WebUrl {
    std::string scheme;  // "http" or "https"
    std::string username;
    std::string password;
    HostKind host_kind = HostKind::domain;
    std::string host;  // serialised: lower-case domain, dotted IPv4, or IPv6 in brackets
    std::uint32_t ipv4 = 0;
    std::array<std::uint16_t, 8> ipv6{};
    std::optional<std::uint16_t> port;  // none for the scheme's default port
    std::string path;                   // "/" for an empty path
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

// None when the text is not a valid absolute http or https address. The
// text must already be free of white space and control characters.
std::optional<WebUrl> parse_web_url(std::string_view text);

// `reference` read against the absolute address `base`, as a browser reads a
// link: one with a scheme stands for itself (and must be http or https),
// "//host/…" takes the base's scheme, "/path?query" its scheme and host,
// "?query" also its path, and any other path is taken relative to the base
// path's last "/" (with "." and ".." segments removed). None when the result
// is not a valid address.
std::optional<WebUrl> resolve_web_url(const WebUrl& base, std::string_view reference);

// The address as text: "scheme://[user[:password]@]host[:port]path[?query][#fragment]".
std::string web_url_text(const WebUrl& url);

}  // namespace savrun::base
