#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/http.h"
#include "support/http_responder.h"
#include "support/error_text.h"

namespace savrun::platform {
namespace {

using savrun::testing::HttpResponder;
using savrun::testing::ScriptedReply;

TEST(HttpClient, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
    HttpResponder responder;
    responder.queue(ScriptedReply{201, R"({"ok":true})", {{"Content-Range", "0-0/1"}, {"X-Two", "a"}, {"X-Two", "b"}}});
    auto client = make_http_client({});
    auto answer = client->send({"PATCH",
                                responder.base_url() + "/rest/v1/t?id=eq.1",
                                {{"apikey", "k"}, {"Content-Type", "application/json"}},
                                R"({"a":1})"});
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(answer->status, 201);
    EXPECT_EQ(answer->body, R"({"ok":true})");
    EXPECT_EQ(answer->header_values("content-range").size(), 1u);
    EXPECT_EQ(answer->header_values("x-two").size(), 2u);
    auto seen = responder.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "PATCH");
    EXPECT_EQ(seen[0].path, "/rest/v1/t");
    EXPECT_EQ(seen[0].query, "id=eq.1");
    EXPECT_EQ(seen[0].header("apikey"), "k");
    EXPECT_EQ(seen[0].body, R"({"a":1})");
    EXPECT_EQ(seen[0].header_count("expect"), 0u);
}

TEST(HttpClient, LargeBodiesGoOutWithoutWaitingForContinue) {
    HttpResponder responder;
    auto client = make_http_client({});
    std::string body(200'000, 'x');
    auto start = std::chrono::steady_clock::now();
    auto answer = client->send({"POST", responder.base_url() + "/x", {}, body});
    ASSERT_TRUE(answer);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_EQ(responder.requests().at(0).body.size(), body.size());
}

TEST(HttpClient, NothingListeningIsASendFailure) {
    auto client = make_http_client({});
    auto answer = client->send(
        {"GET", "http://127.0.0.1:" + std::to_string(savrun::testing::unused_loopback_port()) + "/", {}, {}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().stage, HttpFailureStage::send);
    EXPECT_FALSE(answer.error().text.empty());
}

TEST(HttpClient, ABodyCutShortIsAReadFailure) {
    HttpResponder responder;
    ScriptedReply reply{200, std::string(100, 'x'), {}};
    reply.cut_body_after = 10;
    responder.queue(reply);
    auto answer = make_http_client({})->send({"GET", responder.base_url() + "/", {}, {}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().stage, HttpFailureStage::read_body);
}

TEST(HttpClient, TheTimeOutCoversTheWholeExchange) {
    HttpResponder responder;
    ScriptedReply slow{200, "late", {}};
    slow.delay = std::chrono::milliseconds(3000);
    responder.queue(slow);
    HttpClientSettings settings;
    settings.timeout = std::chrono::milliseconds(300);
    auto client = make_http_client(settings);
    auto start = std::chrono::steady_clock::now();
    auto answer = client->send({"GET", responder.base_url() + "/", {}, {}});
    ASSERT_FALSE(answer);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

TEST(HttpClient, LoopbackIsReachedDirectlyWhenAProxyIsConfigured) {
    HttpResponder responder;
    // A proxy that does not exist: going through it would fail.
    ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(savrun::testing::unused_loopback_port())).c_str(), 1);
    auto answer = make_http_client({})->send({"GET", responder.base_url() + "/direct", {}, {}});
    ::unsetenv("http_proxy");
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(responder.requests().at(0).path, "/direct");
}

TEST(HttpClient, TrustsATestAuthorityOnlyWhenToldTo) {
    auto dir = std::filesystem::temp_directory_path() / ("savrun-http-tls-" + std::to_string(::getpid()));
    auto certs = savrun::testing::make_test_certificates(dir, {"hosted.savrun.test"});
    HttpResponder responder(HttpResponder::Tls{certs.server_certificate, certs.server_key});
    responder.set_handler([](const auto&) { return ScriptedReply{200, "secure", {}}; });
    std::string mapping = "hosted.savrun.test:443:127.0.0.1:" + std::to_string(responder.port());

    HttpClientSettings settings;
    settings.connect_to = {mapping};
    auto system_trust = make_http_client(settings);
    auto refused = system_trust->send({"GET", "https://hosted.savrun.test/", {}, {}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().stage, HttpFailureStage::send);

    settings.trust_only_ca_file = certs.ca_certificate;
    auto test_trust = make_http_client(settings);
    auto accepted = test_trust->send({"GET", "https://hosted.savrun.test/", {}, {}});
    ASSERT_TRUE(accepted) << accepted.error().text;
    EXPECT_EQ(accepted->body, "secure");
    std::filesystem::remove_all(dir);
}

TEST(HttpClient, TransportFailuresReadAsOneSpanishPhraseWithTheirDetailInBrackets) {
    struct Case {
        TransportFault fault;
        const char* detail;
        const char* text;
    };
    for (const auto& c : {
             Case{TransportFault::resolve, "Couldn't resolve host name: Could not resolve host: x.invalid",
                  "No se encontró el servidor (revisa tu conexión a internet) [Couldn't resolve host name: Could not "
                  "resolve host: x.invalid]"},
             Case{TransportFault::connect, "Couldn't connect to server", "No se pudo conectar con el servidor [Couldn't connect to server]"},
             Case{TransportFault::timeout, "Timeout was reached", "El servidor tardó demasiado en responder [Timeout was reached]"},
             Case{TransportFault::tls, "SSL peer certificate or SSH remote key was not OK",
                  "No se pudo establecer una conexión segura con el servidor [SSL peer certificate or SSH remote key was not OK]"},
             Case{TransportFault::cut, "Transferred a partial file: transfer closed with 8845275 bytes remaining to read",
                  "La conexión se cortó antes de terminar [Transferred a partial file: transfer closed with 8845275 bytes "
                  "remaining to read]"},
             Case{TransportFault::other, "Unsupported protocol", "Unsupported protocol"},
         }) {
        EXPECT_EQ(transport_failure_text(c.fault, c.detail), c.text);
    }
}

TEST(HttpClient, RealTransportFailuresAreToldInSpanish) {
    // Nothing listening, a body cut short, an answer too late, a certificate not trusted.
    auto refused = make_http_client({})->send(
        {"GET", "http://127.0.0.1:" + std::to_string(savrun::testing::unused_loopback_port()) + "/", {}, {}});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text.starts_with("No se pudo conectar con el servidor [")) << refused.error().text;

    HttpResponder responder;
    ScriptedReply cut{200, std::string(100, 'x'), {}};
    cut.cut_body_after = 10;
    responder.queue(cut);
    auto partial = make_http_client({})->send({"GET", responder.base_url() + "/", {}, {}});
    ASSERT_FALSE(partial);
    EXPECT_TRUE(partial.error().text.starts_with("La conexión se cortó antes de terminar [")) << partial.error().text;

    ScriptedReply slow{200, "late", {}};
    slow.delay = std::chrono::milliseconds(3000);
    responder.queue(slow);
    HttpClientSettings quick;
    quick.timeout = std::chrono::milliseconds(300);
    auto late = make_http_client(quick)->send({"GET", responder.base_url() + "/", {}, {}});
    ASSERT_FALSE(late);
    EXPECT_TRUE(late.error().text.starts_with("El servidor tardó demasiado en responder [")) << late.error().text;

    auto dir = std::filesystem::temp_directory_path() / ("savrun-http-tls-es-" + std::to_string(::getpid()));
    auto certs = savrun::testing::make_test_certificates(dir, {"hosted.savrun.test"});
    HttpResponder secure(HttpResponder::Tls{certs.server_certificate, certs.server_key});
    secure.set_handler([](const auto&) { return ScriptedReply{200, "secure", {}}; });
    HttpClientSettings mapped;
    mapped.connect_to = {"hosted.savrun.test:443:127.0.0.1:" + std::to_string(secure.port())};
    auto untrusted = make_http_client(mapped)->send({"GET", "https://hosted.savrun.test/", {}, {}});
    std::filesystem::remove_all(dir);
    ASSERT_FALSE(untrusted);
    EXPECT_TRUE(untrusted.error().text.starts_with("No se pudo establecer una conexión segura con el servidor ["))
        << untrusted.error().text;
    EXPECT_TRUE(untrusted.error().text.ends_with("]"));
}

// Reads a stream to its end: the body, or the failure.
std::expected<std::string, HttpFailure> drain(HttpStream& stream) {
    std::string body;
    while (!stream.finished()) {
        auto piece = stream.next(std::chrono::seconds(5));
        if (!piece) return std::unexpected(piece.error());
        body += *piece;
    }
    return body;
}

TEST(HttpStream, RedirectsAreFollowedOnlyWhenAskedAndTheHeadNamesWhereTheAnswerCameFrom) {
    HttpResponder responder;
    responder.set_handler([&](const savrun::testing::RecordedRequest& request) {
        if (request.path == "/to") return ScriptedReply{302, "moved", {{"Location", request.query}}};
        return ScriptedReply{200, "final"};
    });
    auto client = make_http_client({});
    const HttpRequest request{"GET", responder.base_url() + "/to?" + responder.base_url() + "/end", {}, std::nullopt};

    auto kept = client->open_stream(request, HttpStreamSettings{});
    ASSERT_TRUE(kept);
    EXPECT_EQ(drain(**kept).value_or("(fallo)"), "moved");
    EXPECT_EQ((*kept)->head()->status, 302);

    HttpStreamSettings follow;
    follow.max_redirects = 2;
    auto followed = client->open_stream(request, follow);
    ASSERT_TRUE(followed);
    EXPECT_EQ(drain(**followed).value_or("(fallo)"), "final");
    EXPECT_EQ((*followed)->head()->status, 200);
    EXPECT_EQ((*followed)->head()->url, responder.base_url() + "/end");

    // One redirect more than allowed: no answer at all.
    follow.max_redirects = 1;
    const HttpRequest twice{"GET", responder.base_url() + "/to?" + request.url, {}, std::nullopt};
    auto refused = client->open_stream(twice, follow);
    ASSERT_TRUE(refused);
    auto body = drain(**refused);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().stage, HttpFailureStage::send);
    EXPECT_FALSE((*refused)->head());
}

TEST(HttpStream, TheTotalLimitEndsASlowBody) {
    HttpResponder responder;
    ScriptedReply slow{200, "a"};
    slow.pieces.emplace_back(std::chrono::milliseconds(3'000), "b");
    responder.queue(slow);
    HttpStreamSettings settings;
    settings.total_timeout = std::chrono::milliseconds(500);
    auto stream = make_http_client({})->open_stream({"GET", responder.base_url() + "/", {}, std::nullopt}, settings);
    ASSERT_TRUE(stream);
    auto body = drain(**stream);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().stage, HttpFailureStage::read_body);
}

TEST(HttpClient, LoopbackHosts) {
    for (auto host : {"localhost", "LOCALHOST", "127.0.0.1", "127.8.9.10", "[::1]", "::1"})
        EXPECT_TRUE(is_loopback_host(host)) << host;
    for (auto host : {"192.168.1.10", "127.example.com", "example.com", "", "[::2]"})
        EXPECT_FALSE(is_loopback_host(host)) << host;
}

}  // namespace
}  // namespace savrun::platform
