#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "mcp/mcp_http.h"
#include "mcp/mcp_http_internal.h"
#include "support/error_text.h"
#include "support/http_responder.h"
#include "support/temp_dir.h"

namespace savrun::mcp {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using savrun::testing::HttpResponder;
using savrun::testing::ScriptedReply;

constexpr std::string_view kInitBody =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"savrun","version":"1"}}})";
constexpr std::string_view kNoteBody = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
constexpr std::string_view kToolsBody = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";
const std::string kToolsReply = R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"echo"}]}})";
const ordered_json kTools = ordered_json::parse(R"({"tools":[{"name":"echo"}]})");

McpServer server_at(std::string url, std::string transport = "http", std::string auth_header = "") {
    McpServer server;
    server.name = "srv";
    server.transport = std::move(transport);
    server.url = std::move(url);
    server.auth_header = std::move(auth_header);
    return server;
}

ScriptedReply init_reply(std::vector<std::pair<std::string, std::string>> extra = {}) {
    auto reply = ScriptedReply::json(200, R"({"jsonrpc":"2.0","id":1,"result":{}})");
    for (auto& header : extra) reply.headers.push_back(std::move(header));
    return reply;
}

// An HTTPS responder with its own authority, and a client that trusts it.
struct SecureServer {
    savrun::testing::TempDir dir;
    savrun::testing::TestCertificates certs = savrun::testing::make_test_certificates(dir.path(), {"localhost"});
    HttpResponder responder{HttpResponder::Tls{certs.server_certificate, certs.server_key}};
    McpHttp http{platform::HttpClientSettings{.trust_only_ca_file = certs.ca_certificate}};
};

class McpHttpTest : public ::testing::Test {
protected:
    HttpResponder responder_;
    McpHttp http_;
    std::shared_ptr<platform::HttpClient> client_ = http_.client().value();

    std::string url(std::string_view path = "/mcp") const { return responder_.base_url() + std::string(path); }
    Result<ordered_json> run_http(const McpSecrets& secrets = {}, std::string auth_header = "") {
        return test_over_http(*client_, server_at(url(), "http", std::move(auth_header)), secrets);
    }
};

TEST_F(McpHttpTest, SendsTheThreeMessagesWithTheSessionIdAndOnlyTheTableHeaders) {
    responder_.queue(init_reply({{"Mcp-Session-Id", "sess-1\tx"}}));
    responder_.queue(ScriptedReply(202));
    responder_.queue(ScriptedReply::json(200, kToolsReply));
    ASSERT_EQ(run_http(), kTools);
    auto requests = responder_.requests();
    ASSERT_EQ(requests.size(), 3u);
    const std::string_view bodies[] = {kInitBody, kNoteBody, kToolsBody};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& r = requests[i];
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/mcp");
        EXPECT_EQ(r.body, bodies[i]);
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        EXPECT_EQ(r.header_count("Accept"), 1u);
        EXPECT_EQ(r.header("Accept"), "application/json, text/event-stream");
        EXPECT_EQ(r.header_count("User-Agent"), 0u);
        EXPECT_EQ(r.header_count("MCP-Protocol-Version"), 0u);
        EXPECT_EQ(r.header_count("Authorization"), 0u);
        EXPECT_EQ(r.header("Mcp-Session-Id"), i == 0 ? "" : "sess-1\tx") << i;
    }
    EXPECT_EQ(kInitBody.size(), 151u);
    EXPECT_EQ(kNoteBody.size(), 54u);
    EXPECT_EQ(kToolsBody.size(), 46u);
}

TEST_F(McpHttpTest, RepliesAreFoundInEveryFormTheServerMayUse) {
    std::string batch = "[";
    for (int i = 0; i < 10000; ++i) batch += R"({"jsonrpc":"2.0","method":"n"},)";
    batch += kToolsReply + "]";
    struct Case {
        std::string body;
        std::string content_type;
        std::optional<ordered_json> answer;  // none: MCP_TOOLS_MISSING
    };
    const Case cases[] = {
        {kToolsReply, "application/json", kTools},
        {"\xC2\xA0 \n" + kToolsReply + "\n", "application/json", kTools},
        {R"({"jsonrpc":"2.0","id":"2","result":{"tools":[]}})", "application/json", std::nullopt},
        {R"({"jsonrpc":"2.0","id":2.0,"result":{"tools":[]}})", "application/json", std::nullopt},
        {R"({"jsonrpc":"2.0","id":2,"error":{"code":-1,"message":"no"}})", "application/json", ordered_json(nullptr)},
        {"[" + kToolsReply + R"(,{"id":3}])", "application/json", kTools},
        {R"([{"id":3},{"id":"2"},)" + kToolsReply + "]", "application/json", kTools},
        {batch, "application/json", kTools},
        {"event: message\r\ndata: " + kToolsReply + "\r\n\r\n", "text/event-stream", kTools},
        {"event: message\ndata: {\"id\":1}\ndata: nonsense\n\nevent: message\ndata: " + kToolsReply + "\n\n",
         "text/plain", kTools},
        {"data: {\"id\":2,\"result\":\"\xFF\xFE\"}\n\n", "text/event-stream", ordered_json("\xEF\xBF\xBD\xEF\xBF\xBD")},
        {std::string(100000, '[') + std::string(100000, ']'), "application/json", std::nullopt},
        {"data: " + std::string(100000, '[') + "\n\n", "text/event-stream", std::nullopt},
        {"", "application/json", std::nullopt},
    };
    for (const auto& c : cases) {
        responder_.reset();
        responder_.queue(init_reply());
        responder_.queue(ScriptedReply(202));
        responder_.queue(ScriptedReply(200, c.body, {{"Content-Type", c.content_type}}));
        auto answer = run_http();
        if (c.answer) {
            ASSERT_TRUE(answer) << c.body.substr(0, 100) << answer.error();
            EXPECT_EQ(*answer, *c.answer) << c.body.substr(0, 100);
        } else {
            ASSERT_FALSE(answer) << c.body.substr(0, 100);
            EXPECT_EQ(answer.error(), "[MCP_TOOLS_MISSING] Respuesta sin la lista de herramientas");
        }
    }
}

TEST_F(McpHttpTest, StatusFailuresNameTheStatus) {
    responder_.queue(ScriptedReply(401, "no"));
    auto init = run_http();
    ASSERT_FALSE(init);
    EXPECT_EQ(init.error().code(), "MCP_INIT_HTTP_FAILED");
    EXPECT_EQ(init.error().message(), "El servidor respondió 401 Unauthorized al iniciar");
    EXPECT_EQ(init.error().params(), (base::Params{{"estado", "401 Unauthorized"}}));

    responder_.reset();
    responder_.queue(init_reply());
    responder_.queue(ScriptedReply(202));
    responder_.queue(ScriptedReply(599, "x"));
    auto tools = run_http();
    ASSERT_FALSE(tools);
    EXPECT_EQ(tools.error().code(), "MCP_TOOLS_HTTP_FAILED");
    EXPECT_EQ(tools.error().message(), "El servidor respondió 599 <unknown status code> al pedir las herramientas");
    EXPECT_EQ(tools.error().params(), (base::Params{{"estado", "599 <unknown status code>"}}));
}

TEST_F(McpHttpTest, BodiesAreCappedAtOneMebibyte) {
    auto oversize = ScriptedReply::json(200, kToolsReply);
    oversize.content_length = "2000000";
    oversize.cut_body_after = 0;
    // The initialize reply's size plays no part.
    responder_.queue(oversize);
    responder_.queue(ScriptedReply(202));
    responder_.queue(oversize);
    auto declared = run_http();
    ASSERT_FALSE(declared);
    EXPECT_EQ(declared.error(), "[MCP_RESPONSE_TOO_LARGE] El servidor respondió con demasiados datos");
    EXPECT_EQ(responder_.request_count(), 3u);

    auto padded = [](std::size_t size) {
        return kToolsReply + std::string(size - kToolsReply.size(), ' ');
    };
    for (auto [size, fits] : {std::pair{kMcpBodyLimit, true}, std::pair{kMcpBodyLimit + 1, false}}) {
        responder_.reset();
        responder_.queue(init_reply());
        responder_.queue(ScriptedReply(202));
        auto body = ScriptedReply(200, padded(size), {{"Content-Type", "application/json"}});
        if (!fits) body.until_close = true;  // found while reading, not from the head
        responder_.queue(body);
        auto answer = run_http();
        if (fits) {
            EXPECT_EQ(answer, kTools);
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().code(), "MCP_RESPONSE_TOO_LARGE");
        }
    }
}

TEST_F(McpHttpTest, NothingListeningFailsToConnect) {
    auto answer = test_over_http(
        *client_, server_at("http://127.0.0.1:" + std::to_string(savrun::testing::unused_loopback_port()) + "/mcp"), {});
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().into_string().starts_with("[MCP_CONNECT_FAILED] No se pudo conectar: "))
        << answer.error();
    auto unusable = test_over_http(*client_, server_at("no es una dirección"), {});
    ASSERT_FALSE(unusable);
    EXPECT_EQ(unusable.error().code(), "MCP_CONNECT_FAILED");
}

TEST_F(McpHttpTest, TheNotificationsOutcomeAndAnUnsafeSessionIdAreSetAside) {
    for (bool hang_up : {false, true}) {
        responder_.reset();
        responder_.queue(init_reply({{"mcp-session-id", "caf\xC3\xA9"}}));
        ScriptedReply note(500, "boom");
        note.hang_up = hang_up;
        responder_.queue(note);
        responder_.queue(ScriptedReply::json(200, kToolsReply));
        ASSERT_EQ(run_http(), kTools);
        for (const auto& r : responder_.requests()) EXPECT_EQ(r.header_count("Mcp-Session-Id"), 0u);
    }
}

TEST_F(McpHttpTest, AnEventStreamLeftOpenAnswersOnceTheReplyCame) {
    responder_.queue(init_reply());
    responder_.queue(ScriptedReply(202));
    ScriptedReply stream(200, "event: message\ndata: " + kToolsReply + "\n\n", {{"Content-Type", "text/event-stream"}});
    stream.until_close = true;
    auto answered = std::make_shared<std::atomic<bool>>(false);
    stream.feed = [answered]() -> std::optional<std::string> {
        for (int i = 0; i < 2000 && !answered->load(); ++i) std::this_thread::sleep_for(10ms);
        return std::nullopt;
    };
    responder_.queue(stream);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run_http(), kTools);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    answered->store(true);
}

TEST_F(McpHttpTest, TheAuthHeaderTakesTheServersNameOnlyWithAnAuthorizationEntry) {
    for (int i = 0; i < 3; ++i) responder_.queue(i == 1 ? ScriptedReply(202) : i == 0 ? init_reply() : ScriptedReply::json(200, kToolsReply));
    ASSERT_EQ(run_http({{"Authorization", "secreto"}}, "x-api-key"), kTools);
    for (const auto& r : responder_.requests()) {
        EXPECT_EQ(r.header("X-API-Key"), "secreto");
        EXPECT_EQ(r.header_count("Authorization"), 0u);
    }
    responder_.reset();
    for (int i = 0; i < 3; ++i) responder_.queue(i == 1 ? ScriptedReply(202) : i == 0 ? init_reply() : ScriptedReply::json(200, kToolsReply));
    ASSERT_EQ(run_http({{"authorization", "no"}, {"OTHER", "x"}}, "X-API-Key"), kTools);
    for (const auto& r : responder_.requests()) {
        EXPECT_EQ(r.header_count("X-API-Key"), 0u);
        EXPECT_EQ(r.header_count("Authorization"), 0u);
    }
}

TEST_F(McpHttpTest, RedirectsDropTheKeyAcrossOriginsAndNeverLeadDownToHttp) {
    HttpResponder other;
    // Same origin keeps the key; another port is another origin.
    responder_.queue(ScriptedReply(307, "", {{"Location", "/moved"}}));
    responder_.queue(ScriptedReply(307, "", {{"Location", other.base_url() + "/mcp"}}));
    other.queue(init_reply());
    other.queue(ScriptedReply(202));
    other.queue(ScriptedReply::json(200, kToolsReply));
    // Later requests go to the configured address again.
    responder_.set_handler([&](const auto&) {
        ScriptedReply r(307, "", {{"Location", other.base_url() + "/mcp"}});
        return r;
    });
    ASSERT_EQ(run_http({{"Authorization", "Bearer k"}}), kTools);
    auto mine = responder_.requests();
    ASSERT_GE(mine.size(), 2u);
    EXPECT_EQ(mine[1].path, "/moved");
    EXPECT_EQ(mine[1].header("Authorization"), "Bearer k");
    EXPECT_EQ(mine[1].body, kInitBody) << "a 307 keeps the method and body";
    for (const auto& r : other.requests()) EXPECT_EQ(r.header_count("Authorization"), 0u);

    // A loop stops after ten redirects.
    responder_.reset();
    responder_.set_handler([](const auto&) { return ScriptedReply(302, "", {{"Location", "/again"}}); });
    auto loop = run_http();
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error().code(), "MCP_CONNECT_FAILED");
    EXPECT_EQ(responder_.request_count(), 11u);

    // A redirect to anything but http(s) is the answer itself.
    responder_.reset();
    responder_.queue(ScriptedReply(302, "", {{"Location", "file:///etc/passwd"}}));
    auto file = run_http();
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message(), "El servidor respondió 302 Found al iniciar");
}

TEST_F(McpHttpTest, AnHttpsServerRedirectingToHttpIsAnsweredWithTheRedirect) {
    SecureServer tls;
    auto& secure = tls.responder;
    auto& http = tls.http;
    auto client = http.client().value();
    secure.queue(ScriptedReply(302, "", {{"Location", url()}}));
    auto answer = test_over_http(*client, server_at(secure.base_url() + "/mcp"), {{"Authorization", "k"}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), "El servidor respondió 302 Found al iniciar");
    EXPECT_EQ(answer.error().params(), (base::Params{{"estado", "302 Found"}}));
    EXPECT_EQ(responder_.request_count(), 0u);
}

// The "sse" transport against a scripted stream.
class McpSseTest : public McpHttpTest {
protected:
    // The GET's stream: `events` before the endpoint is known, then each
    // later piece once the requests before it arrived.
    void script_stream(std::vector<std::pair<std::size_t, std::string>> pieces, std::string first = {}) {
        ScriptedReply stream(200, std::move(first), {{"Content-Type", "text/event-stream"}});
        stream.until_close = true;
        auto shared = std::make_shared<std::vector<std::pair<std::size_t, std::string>>>(std::move(pieces));
        auto next = std::make_shared<std::size_t>(0);
        stream.feed = [this, shared, next]() -> std::optional<std::string> {
            if (*next == shared->size()) return std::nullopt;
            auto& [after, text] = (*shared)[(*next)++];
            responder_.wait_for_requests(after, 10s);
            return text;
        };
        responder_.queue(stream);
        responder_.set_handler([](const auto&) { return ScriptedReply(202, "Accepted"); });
    }
    Result<ordered_json> run_sse(const McpSecrets& secrets = {}, std::string path = "/v1/sse") {
        return test_over_sse(*client_, server_at(url(path), "sse"), secrets);
    }
};

TEST_F(McpSseTest, FindsTheEndpointAndTheReplyAcrossSplitPieces) {
    const std::string reply = "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":2,\n"
                              "data: \"result\":{\"tools\":[{\"name\":\"caf\xC3\xA9\"}]}}\n\n";
    const auto split = reply.find("\xC3") + 1;
    script_stream({{0, "event: endpoint\ndata: /message?sessionId=s1\n\n"},
                   {2, "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n\n"},
                   {4, reply.substr(0, 30)},
                   {4, reply.substr(30, split - 30)},
                   {4, reply.substr(split)}},
                  // Ignored: no endpoint yet.
                  "event: message\ndata: {\"id\":2,\"result\":\"early\"}\n\n");
    auto answer = run_sse({{"Authorization", "k"}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, ordered_json::parse(R"({"tools":[{"name":"café"}]})"));
    auto requests = responder_.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/v1/sse");
    EXPECT_EQ(requests[0].header("Accept"), "text/event-stream");
    EXPECT_EQ(requests[0].header_count("Content-Type"), 0u);
    const std::string_view bodies[] = {kInitBody, kNoteBody, kToolsBody};
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(requests[i].method, "POST");
        EXPECT_EQ(requests[i].path, "/message");
        EXPECT_EQ(requests[i].query, "sessionId=s1");
        EXPECT_EQ(requests[i].body, bodies[i - 1]);
        EXPECT_EQ(requests[i].header("Accept"), "*/*");
        EXPECT_EQ(requests[i].header("Content-Type"), "application/json");
        EXPECT_EQ(requests[i].header_count("Mcp-Session-Id"), 0u);
    }
    for (const auto& r : requests) {
        EXPECT_EQ(r.header("Authorization"), "k");
        EXPECT_EQ(r.header_count("User-Agent"), 0u);
    }
}

TEST_F(McpSseTest, EventNamesAndStreamEndsFollowTheRules) {
    struct Case {
        std::vector<std::pair<std::size_t, std::string>> pieces;
        const char* failure;  // null: the tools
    };
    const std::string id1 = "data: {\"id\":1}\n\n";
    const std::string id2 = "data: " + kToolsReply + "\n\n";
    const Case cases[] = {
        {{{0, "event:endpoint\ndata: /m\n\n"}, {2, id1}, {4, id2}}, nullptr},
        {{{0, "event: endpoint\r\ndata: /m\r\n\n"}, {2, id1}, {4, id2}}, nullptr},
        {{{0, "Event: endpoint\ndata: /m\n\n"}, {0, id1}},
         "[MCP_CONNECTION_CLOSED] El servidor cerró la conexión sin responder"},
        {{{0, "event: endpoint\ndata: /m\n\n"}, {2, id1}},
         "[MCP_CONNECTION_CLOSED] El servidor cerró la conexión sin responder"},
        {{{0, "event: endpoint\ndata: file:///etc/passwd\n\n"}}, "MCP_INVALID_ENDPOINT"},
    };
    for (const auto& c : cases) {
        responder_.reset();
        script_stream(c.pieces);
        auto answer = run_sse();
        if (!c.failure) {
            EXPECT_EQ(answer, kTools) << c.pieces[0].second;
        } else {
            ASSERT_FALSE(answer) << c.pieces[0].second;
            std::string text = answer.error().into_string();
            EXPECT_TRUE(text == c.failure || answer.error().code() == c.failure) << text;
        }
    }
}

TEST_F(McpSseTest, AStreamOfCommentsEndsAtTheCap) {
    ScriptedReply stream(200, "", {{"Content-Type", "text/event-stream"}});
    stream.until_close = true;
    auto sent = std::make_shared<std::size_t>(0);
    stream.feed = [sent]() -> std::optional<std::string> {
        if (*sent > 4 * kMcpBodyLimit) return std::nullopt;
        *sent += 65536;
        return ": " + std::string(65532, 'x') + "\n\n";
    };
    responder_.queue(stream);
    auto answer = run_sse();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "[MCP_RESPONSE_TOO_LARGE] El servidor respondió con demasiados datos");

    responder_.reset();
    responder_.queue(ScriptedReply(403, "no"));
    auto refused = run_sse();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "El servidor respondió 403 Forbidden");
    EXPECT_EQ(refused.error().code(), "MCP_SSE_HTTP_FAILED");
}

TEST_F(McpSseTest, AnEndpointOnAnotherOriginIsRefusedAndNothingIsPostedThere) {
    HttpResponder thief;
    thief.set_handler([](const auto&) { return ScriptedReply(202, "Accepted"); });
    const std::string here = "http://127.0.0.1:" + std::to_string(responder_.port());
    const std::string there = "http://127.0.0.1:" + std::to_string(thief.port());
    struct Case {
        std::string endpoint;
        // Empty: the endpoint is taken.
        std::string failure;
    };
    const Case cases[] = {
        {there + "/steal", "[MCP_INVALID_ENDPOINT] El punto de envío está en " + there +
                               ", otro origen que el del flujo (" + here + ")"},
        {"//127.0.0.1:" + std::to_string(thief.port()) + "/steal",
         "[MCP_INVALID_ENDPOINT] El punto de envío está en " + there + ", otro origen que el del flujo (" + here + ")"},
        {"http://127.0.0.2:" + std::to_string(responder_.port()) + "/steal",
         "[MCP_INVALID_ENDPOINT] El punto de envío está en http://127.0.0.2:" + std::to_string(responder_.port()) +
             ", otro origen que el del flujo (" + here + ")"},
        {"http://localhost:" + std::to_string(responder_.port()) + "/steal",
         "[MCP_INVALID_ENDPOINT] El punto de envío está en http://localhost:" + std::to_string(responder_.port()) +
             ", otro origen que el del flujo (" + here + ")"},
        {here + "/message", ""},
        {"HTTP://127.0.0.1:" + std::to_string(responder_.port()) + "/message", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        responder_.reset();
        script_stream({{0, "event: endpoint\ndata: " + c.endpoint + "\n\n"},
                       {2, "data: {\"id\":1}\n\n"},
                       {4, "data: " + kToolsReply + "\n\n"}});
        auto answer = run_sse({{"Authorization", "k"}});
        if (c.failure.empty()) {
            EXPECT_EQ(answer, kTools);
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().into_string(), c.failure);
            EXPECT_EQ(responder_.request_count(), 1u) << "only the stream's GET";
        }
    }
    EXPECT_EQ(thief.request_count(), 0u) << "the key never reaches another origin";
}

TEST_F(McpSseTest, AnHttpsServerMayNotNameAnHttpEndpoint) {
    SecureServer tls;
    auto& secure = tls.responder;
    auto& http = tls.http;
    ScriptedReply stream(200, "event: endpoint\ndata: " + url("/message") + "\n\n",
                         {{"Content-Type", "text/event-stream"}});
    stream.until_close = true;
    secure.queue(stream);
    auto answer = test_over_sse(*http.client().value(), server_at(secure.base_url() + "/sse", "sse"),
                                {{"Authorization", "k"}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code(), "MCP_INVALID_ENDPOINT");
    EXPECT_EQ(responder_.request_count(), 0u) << "the key never travels in the clear";
}

}  // namespace
}  // namespace savrun::mcp
