// Web addresses read as browsers read them: the host forms, the default
// ports and what is refused.
#include <gtest/gtest.h>

#include "base/url.h"

namespace savrun::base {
namespace {

TEST(WebUrl, HostsAreReadInTheirSerialisedForm) {
    struct Case {
        const char* text;
        HostKind kind;
        const char* host;
        std::optional<std::uint16_t> port;
        const char* path;
    };
    const Case cases[] = {
        {"https://Example.COM/a\\b", HostKind::domain, "example.com", std::nullopt, "/a/b"},
        {"http://ex%41mple.org:8080", HostKind::domain, "example.org", 8080, "/"},
        {"http://0x7f.1", HostKind::ipv4, "127.0.0.1", std::nullopt, "/"},
        {"http://2130706433:80/", HostKind::ipv4, "127.0.0.1", std::nullopt, "/"},
        {"http://0177.0.0.01", HostKind::ipv4, "127.0.0.1", std::nullopt, "/"},
        {"https://[::1]:443", HostKind::ipv6, "[::1]", std::nullopt, "/"},
        {"https://[1:0:0:2:0:0:0:3]:1", HostKind::ipv6, "[1:0:0:2::3]", 1, "/"},
        {"http://[::ffff:127.0.0.1]", HostKind::ipv6, "[::ffff:7f00:1]", std::nullopt, "/"},
        {"HTTP:\\\\host", HostKind::domain, "host", std::nullopt, "/"},
    };
    for (const auto& c : cases) {
        auto url = parse_web_url(c.text);
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->host_kind, c.kind) << c.text;
        EXPECT_EQ(url->host, c.host) << c.text;
        EXPECT_EQ(url->port, c.port) << c.text;
        EXPECT_EQ(url->path, c.path) << c.text;
    }
}

TEST(WebUrl, PartsAroundTheHostAreKept) {
    auto url = parse_web_url("https://ana:secreto@host:8443/p?q=1#f");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->username, "ana");
    EXPECT_EQ(url->password, "secreto");
    EXPECT_EQ(url->port, 8443);
    EXPECT_EQ(url->path, "/p");
    EXPECT_EQ(url->query, "q=1");
    EXPECT_EQ(url->fragment, "f");
}

TEST(WebUrl, InvalidAddressesAreRefused) {
    for (const char* text : {"", "host:80", "ftp://host", "http://", "http://:80", "http://host:65536",
                             "http://host:8a", "http://[::1", "http://[::1]x", "http://[1:2:3:4:5:6:7:8:9]",
                             "http://256.0.0.1", "http://1.2.3.4.5", "http://0x100000000", "http://ho%00st",
                             "http://h<st", "http://caf\xC3\xA9.mx", "1http://host"})
        EXPECT_FALSE(parse_web_url(text)) << text;
}

TEST(WebUrl, ReferencesResolveAgainstABase) {
    const auto base = parse_web_url("https://Api.Example.com:8443/v1/mcp/sse?x=1#f");
    ASSERT_TRUE(base);
    struct Case {
        const char* reference;
        const char* expected;  // null: refused
    };
    const Case cases[] = {
        {"/messages?sessionId=abc", "https://api.example.com:8443/messages?sessionId=abc"},
        {"messages?s=1", "https://api.example.com:8443/v1/mcp/messages?s=1"},
        {"../up", "https://api.example.com:8443/v1/up"},
        {"/a/./b/../c", "https://api.example.com:8443/a/c"},
        {"?only=query", "https://api.example.com:8443/v1/mcp/sse?only=query"},
        {"", "https://api.example.com:8443/v1/mcp/sse?x=1"},
        {"//other.host/p", "https://other.host/p"},
        {"http://127.0.0.1:9/abs?q", "http://127.0.0.1:9/abs?q"},
        {"HTTPS://Other/", "https://other/"},
        {"file:///etc/passwd", nullptr},
        {"javascript:alert(1)", nullptr},
        {"//", nullptr},
    };
    for (const auto& c : cases) {
        auto url = resolve_web_url(*base, c.reference);
        if (!c.expected) {
            EXPECT_FALSE(url) << c.reference;
            continue;
        }
        ASSERT_TRUE(url) << c.reference;
        EXPECT_EQ(web_url_text(*url), c.expected) << c.reference;
    }
}

}  // namespace
}  // namespace savrun::base
