// The Docker API proxy's reading of a request: the bounded head, its strict
// parse, the body the policy looks at, and what is sent on to the engine.
#include <gtest/gtest.h>

#include <deque>

#include "local_supabase/docker_proxy/proxy_request.h"

namespace savrun::local_supabase::docker_proxy {
namespace {

// A client that hands over its pieces one read at a time, then ends (or fails).
struct ScriptedClient {
    std::deque<std::string> pieces;
    bool fails_at_end = false;
    ClientReader reader() {
        return [this](std::span<char> into) -> ClientRead {
            if (pieces.empty()) return {fails_at_end ? ClientRead::Status::failed : ClientRead::Status::ended, 0};
            auto& piece = pieces.front();
            const auto n = std::min(into.size(), piece.size());
            std::copy_n(piece.data(), n, into.data());
            piece.erase(0, n);
            if (piece.empty()) pieces.pop_front();
            return {ClientRead::Status::data, n};
        };
    }
};

std::string head_of(std::size_t size) {
    // "GET / HTTP/1.1\r\nX: " + padding + "\r\n\r\n" is exactly `size` bytes.
    const std::string start = "GET / HTTP/1.1\r\nX: ";
    return start + std::string(size - start.size() - 4, 'a') + "\r\n\r\n";
}

TEST(ProxyHead, ReadsUpToItsBoundAndNoFurther) {
    {
        ScriptedClient client{{head_of(65'536)}};
        auto head = read_request_head(client.reader());
        ASSERT_TRUE(head) << head.error();
        EXPECT_EQ(head->body_offset, 65'536u);
    }
    {
        ScriptedClient client{{std::string(65'537, 'a'), "\r\n\r\n"}};
        EXPECT_EQ(read_request_head(client.reader()).error(), "cabecera demasiado grande");
    }
    {
        ScriptedClient client{{"GET / HTTP/1.1\r\n"}};
        EXPECT_EQ(read_request_head(client.reader()).error(), "conexión cerrada");
    }
    {
        ScriptedClient client{{"GET / HTTP/1.1\r\n"}, true};
        EXPECT_EQ(read_request_head(client.reader()).error(), "se cortó la conexión");
    }
    {
        // What came after the head in the same read stays for the body.
        ScriptedClient client{{"POST /x HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcdef"}};
        auto head = read_request_head(client.reader());
        ASSERT_TRUE(head);
        EXPECT_EQ(head->bytes.substr(head->body_offset), "abcdef");
    }
}

TEST(ProxyHead, ParsesOnlyStrictHeads) {
    struct Case {
        std::string head;
        std::string failure;  // empty: parsed
    };
    const std::vector<Case> cases = {
        {"GET /_ping HTTP/1.1\r\nHost: docker\r\n\r\n", ""},
        {"GET /_ping HTTP/1.0\r\n\r\n", ""},
        {"get /_ping HTTP/1.1\r\n\r\n", "línea de petición inválida"},
        {"GET  /_ping HTTP/1.1\r\n\r\n", "línea de petición inválida"},
        {"GET /_ping HTTP/1.1 \r\n\r\n", "línea de petición inválida"},
        {"GET /_ping HTTP/2.0\r\n\r\n", "línea de petición inválida"},
        {"GET /_ping HTTP/1\r\n\r\n", "línea de petición inválida"},
        {"GET _ping HTTP/1.1\r\n\r\n", "ruta inválida"},
        {"GET /a\tb HTTP/1.1\r\n\r\n", "ruta inválida"},
        {"GET /containers/%2e%2e/json HTTP/1.1\r\n\r\n", "ruta inválida"},
        {"GET /containers//json HTTP/1.1\r\n\r\n", "ruta inválida"},
        {"GET /a%00b HTTP/1.1\r\n\r\n", "ruta inválida"},
        {"GET /_ping HTTP/1.1\r\nHost: docker\r\n folded\r\n\r\n", "cabecera inválida"},
        {"GET /_ping HTTP/1.1\r\nHost : docker\r\n\r\n", "cabecera inválida"},
        {"GET /_ping HTTP/1.1\r\nno colon\r\n\r\n", "cabecera inválida"},
        {"GET /_ping HTTP/1.1\r\n: empty name\r\n\r\n", "cabecera inválida"},
        {std::string("GET /_ping HTTP/1.1\r\nX: a\0b\r\n\r\n", 31), "cabecera inválida"},
        {"GET /_ping HTTP/1.1\r\nX: a\nConnection: keep-alive\r\n\r\n", "cabecera inválida"},
        {"GET /_ping HTTP/1.1\r\nX: \xff\r\n\r\n", "cabecera no es texto"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_request_head(c.head, c.head.find("\r\n\r\n") + 4);
        if (c.failure.empty()) EXPECT_TRUE(parsed) << c.head << ": " << parsed.error();
        else EXPECT_EQ(parsed ? std::string("parsed") : parsed.error().text, c.failure) << c.head;
    }
}

TEST(ProxyHead, KeepsWhatThePolicyReads) {
    const std::string head =
        "POST /v1.43/containers/create?name=supabase_db_savrun-local&x=%2B1 HTTP/1.1\r\nHost: docker\r\nX-Empty:\r\n"
        "Content-Length:  5 \r\n\r\n";
    auto request = parse_request_head(head, head.size());
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->path, "/containers/create");
    EXPECT_EQ(request->target, "/v1.43/containers/create?name=supabase_db_savrun-local&x=%2B1");
    ASSERT_EQ(request->query.size(), 2u);
    EXPECT_EQ(request->query[1].second, "+1");
    EXPECT_EQ(find_header(request->headers, "x-empty").value_or("?"), "");
    EXPECT_EQ(parse_content_length(find_header(request->headers, "content-length")), 5u);
}

TEST(ProxyBody, ContentLengthIsDigitsOnly) {
    const std::vector<std::pair<std::optional<std::string_view>, std::optional<std::uint64_t>>> cases = {
        {"+5", 5},         {"5", 5},           {"0", 0},
        {"-0", std::nullopt}, {"5a", std::nullopt}, {"", std::nullopt},
        {"+", std::nullopt},  {"-", std::nullopt},  {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},   {std::nullopt, std::nullopt},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(parse_content_length(value), expected) << value.value_or("(none)");
}

TEST(ProxyBody, ReadsExactlyTheLength) {
    {
        ScriptedClient client;
        EXPECT_EQ(read_body(client.reader(), 10, "0123456789abcde").value(), "0123456789");
    }
    {
        ScriptedClient client{{"6789", "abcdef"}};
        EXPECT_EQ(read_body(client.reader(), 10, "012345").value(), "0123456789");
    }
    {
        ScriptedClient client{{"67"}};
        EXPECT_EQ(read_body(client.reader(), 10, "012345").error(), "cuerpo incompleto");
    }
    {
        ScriptedClient client{{"67"}, true};
        EXPECT_EQ(read_body(client.reader(), 10, "012345").error(), "se cortó la conexión");
    }
    ScriptedClient client;
    EXPECT_EQ(read_body(client.reader(), std::nullopt, "").error(), "falta Content-Length");
    EXPECT_EQ(read_body(client.reader(), 1'048'577, "").error(), "cuerpo demasiado grande");
    EXPECT_EQ(read_body(client.reader(), 0, "abc").value(), "");
}

ProxyRequest parsed(const std::string& head) {
    auto request = parse_request_head(head, head.size());
    EXPECT_TRUE(request) << request.error();
    return request.value_or(ProxyRequest{});
}

TEST(ProxyRewrite, FiltersGoLastAndOthersKeepTheirOrder) {
    const auto request = parsed(
        "GET /v1.43/containers/json?all=1&filters=%7B%22status%22%3A%5B%22running%22%5D%7D&limit=5&q=a%25b%26c%20d%23 "
        "HTTP/1.1\r\n\r\n");
    EXPECT_EQ(rebuild_target(request, R"({"label":{"com.supabase.cli.project=savrun-local":true}})"),
              "/v1.43/containers/json?all=1&limit=5&q=a%b%26c%20d%23&filters="
              "%7B%22label%22%3A%7B%22com.supabase.cli.project%3Dsavrun-local%22%3Atrue%7D%7D");
    // A decoded key cannot open a pair of its own.
    const auto sneaky = parsed("GET /containers/json?x%26filters%3D%7B%7D=1 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(rebuild_target(sneaky, "{}"), "/containers/json?x%26filters%3D{}=1&filters=%7B%7D");
}

TEST(ProxyRewrite, ForwardedHeadIsOneRequestOnly) {
    const auto request = parsed(
        "POST /v1.43/containers/abc/wait HTTP/1.0\r\nHost: docker\r\nUpgrade: tcp\r\nConnection: Upgrade\r\n"
        "Keep-Alive: 5\r\nProxy-Connection: keep-alive\r\nContent-Length: 15\r\nTransfer-Encoding: chunked\r\n\r\n");
    EXPECT_EQ(build_forward_head(request, request.target, false, std::string("0123456789")),
              "POST /v1.43/containers/abc/wait HTTP/1.1\r\nHost: docker\r\nTransfer-Encoding: chunked\r\n"
              "Connection: close\r\nContent-Length: 10\r\n\r\n");
    EXPECT_EQ(build_forward_head(request, request.target, true, std::string()),
              "POST /v1.43/containers/abc/wait HTTP/1.1\r\nHost: docker\r\nUpgrade: tcp\r\nConnection: Upgrade\r\n"
              "Transfer-Encoding: chunked\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(build_forward_head(request, "/x", false, std::nullopt),
              "POST /x HTTP/1.1\r\nHost: docker\r\nContent-Length: 15\r\nTransfer-Encoding: chunked\r\n"
              "Connection: close\r\n\r\n");
}

}  // namespace
}  // namespace savrun::local_supabase::docker_proxy
