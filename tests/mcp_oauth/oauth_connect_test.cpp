// The OAuth connection command against the SDK's own authorization server
// (tests/fakes/mcp_peers/auth_server.js), and the bearer's refresh of the
// stored connection against a server that rotates its refresh tokens. The
// browser is the test's opener: on a thread of its own it asks for the
// authorization page and follows its redirect to the loopback receiver, as
// a browser would.
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "core/keyring_entry.h"
#include "mcp/commands.h"
#include "mcp/oauth_connect.h"
#include "mcp/oauth_connect_internal.h"
#include "mcp/oauth_receiver.h"
#include "mcp/oauth_state_internal.h"
#include "mcp/oauth_tokens.h"
#include "platform/http.h"
#include "support/accounts.h"
#include "support/loopback_client.h"
#include "support/mcp_peer.h"
#include "support/memory_keyring.h"
#include "support/temp_home.h"

namespace savrun::mcp {
namespace oauth_connect_test {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

// The query's pair names in order, and their values.
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view url) {
    std::vector<std::pair<std::string, std::string>> pairs;
    const auto question = url.find('?');
    if (question == std::string_view::npos) return pairs;
    std::string_view query = url.substr(question + 1);
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto piece = query.substr(0, amp);
        const auto eq = piece.find('=');
        pairs.emplace_back(std::string(piece.substr(0, eq)),
                           base::query_param(piece, piece.substr(0, eq)).value_or(""));
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    }
    return pairs;
}

// The user's browser: asks for the page and follows its redirect to the
// receiver, on a thread of its own, once `go` allows it.
class Browser {
public:
    ~Browser() {
        for (auto& t : threads_) t.join();
    }

    UrlOpener opener(std::function<void()> before = {}) {
        return [this, before](const std::string& url) -> Result<void> {
            std::lock_guard lock(mutex_);
            urls_.push_back(url);
            threads_.emplace_back([url, before] {
                if (before) before();
                follow(url);
            });
            return {};
        };
    }
    // Records the address and leaves the page open, doing nothing.
    UrlOpener idle() {
        return [this](const std::string& url) -> Result<void> {
            std::lock_guard lock(mutex_);
            urls_.push_back(url);
            return {};
        };
    }
    void follow_later(const std::string& url) {
        std::lock_guard lock(mutex_);
        threads_.emplace_back([url] { follow(url); });
    }
    std::vector<std::string> urls() {
        std::lock_guard lock(mutex_);
        return urls_;
    }

    static void follow(const std::string& url) {
        auto client = platform::make_http_client({});
        auto page = client->send({"GET", url, {}, std::nullopt});
        if (!page || page->status != 302) return;
        const auto location = std::string(page->header_values("location").at(0));
        const auto port = static_cast<std::uint16_t>(std::stoi(location.substr(location.rfind(':') + 1)));
        (void)savrun::testing::http_exchange(port, savrun::testing::http_get(location.substr(location.find("/callback"))));
    }

private:
    std::mutex mutex_;
    std::vector<std::string> urls_;
    std::vector<std::thread> threads_;
};

class OAuthConnect : public ::testing::Test {
protected:
    void SetUp() override {
        if (!savrun::testing::mcp_peers_installed()) GTEST_SKIP() << "npm ci in tests/fakes/mcp_peers has not run";
        peer_ = std::make_unique<savrun::testing::McpPeer>(savrun::testing::kMcpPeers / "auth_server.js",
                                                           std::vector<std::string>{},
                                                           std::vector<std::string>{"TOKEN_LIFE=400"});
        ASSERT_TRUE(peer_->ready());
    }

    Result<ordered_json> connect(const std::string& server, UrlOpener opener,
                                 std::vector<std::string> scopes = {"read", "admin"}) {
        return mcp_oauth_connect({slots_, cancel_, runtime_, std::move(opener)}, server, peer_->url("/mcp"), scopes,
                                 me_);
    }

    platform::HttpResponse send(platform::HttpRequest request) {
        auto client = platform::make_http_client({});
        auto answer = client->send(request);
        EXPECT_TRUE(answer) << answer.error().text;
        return answer ? *answer : platform::HttpResponse{};
    }
    int refreshes() {
        return nlohmann::json::parse(send({"GET", peer_->url("/stats"), {}, std::nullopt}).body)
            .at("refreshes")
            .get<int>();
    }
    int use_mcp_route(const std::string& authorization) {
        return send({"POST", peer_->url("/mcp"), {{"Content-Type", "application/json"}, {"Authorization", authorization}},
                     R"({"jsonrpc":"2.0","id":1,"method":"ping"})"})
            .status;
    }
    // The clock of the bearer, `seconds` ahead.
    void later(std::uint64_t seconds) {
        slots_.now = [seconds] { return OAuthSlots::system_seconds() + seconds; };
    }

    savrun::testing::TempHome home_;
    savrun::testing::ScopedMemoryKeyring keyring_;
    std::optional<savrun::testing::SignedInAccount> account_{std::in_place};
    core::Identity me_ = account_->identity();
    OAuthSlots slots_;
    OAuthCancel cancel_;
    core::TaskRuntime runtime_;
    std::unique_ptr<savrun::testing::McpPeer> peer_;
    Browser browser_;
};

TEST_F(OAuthConnect, TheWholeFlowStoresTheConnection) {
    auto answer = connect("sdk", browser_.opener());
    ASSERT_TRUE(answer) << answer.error().into_string();
    ASSERT_EQ(answer->size(), 4u);
    EXPECT_EQ(answer->at("connected"), true);
    EXPECT_TRUE(answer->at("expiresAt").is_number_unsigned());
    EXPECT_EQ(answer->at("renewable"), true);
    EXPECT_EQ(answer->at("scope"), "read");
    EXPECT_EQ(answer->begin().key(), "connected");

    const auto state = read_oauth_state(me_.user_id, "sdk");
    ASSERT_TRUE(state);
    EXPECT_EQ(core::read_secret(me_.user_id, "sdk", "Authorization"), "Bearer " + state->access_token);
    EXPECT_TRUE(mcp_oauth_bearer(slots_, me_, "sdk"));

    const auto urls = browser_.urls();
    ASSERT_EQ(urls.size(), 1u);
    const auto pairs = query_pairs(urls[0]);
    std::vector<std::string> names;
    for (const auto& [name, value] : pairs) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"response_type", "client_id", "redirect_uri", "code_challenge",
                                               "code_challenge_method", "state", "resource", "scope"}));
    EXPECT_EQ(pairs[0].second, "code");
    EXPECT_EQ(pairs[2].second, "http://127.0.0.1:41227/callback");
    EXPECT_EQ(pairs[3].second.size(), 43u);
    EXPECT_EQ(pairs[4].second, "S256");
    EXPECT_EQ(pairs[5].second.size(), 32u);
    EXPECT_EQ(pairs[6].second, peer_->url("/mcp"));
    EXPECT_EQ(pairs[7].second, "read");
}

TEST_F(OAuthConnect, BadServerNamesAreRefusedBeforeAnyRequest) {
    for (const std::string& name : {std::string(), std::string(41, 'a'), std::string("a.b"), std::string("ñ"),
                                   std::string("con blanco")}) {
        SCOPED_TRACE(name);
        auto answer = connect(name, browser_.opener());
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().into_string(), "[MCP_INVALID_SERVER_NAME] Nombre de servidor no válido");
    }
    EXPECT_TRUE(browser_.urls().empty());
    EXPECT_TRUE(connect("Jira-2_b", browser_.opener())) << "capitals, digits, '-' and '_' pass";
}

TEST_F(OAuthConnect, ACancelDuringTheWaitEndsItAndLeavesTheOldConnectionInvalidated) {
    ASSERT_TRUE(connect("x", browser_.opener()));
    auto waiting = std::async(std::launch::async, [&] { return connect("x", browser_.idle()); });
    while (browser_.urls().size() < 2) std::this_thread::sleep_for(20ms);
    (void)mcp_oauth_cancel(cancel_);
    auto answer = waiting.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code(), "MCP_OAUTH_CANCELLED");
    auto bearer = mcp_oauth_bearer(slots_, me_, "x");
    ASSERT_FALSE(bearer);
    EXPECT_EQ(bearer.error().into_string(),
              "[MCP_OAUTH_CONNECTION_INVALIDATED] La conexión con «x» se invalidó; vuelve a conectarla en Ajustes → "
              "Conectores");
}

TEST_F(OAuthConnect, ASecondConnectOfTheSameServerWinsOverTheFirst) {
    auto first = std::async(std::launch::async, [&] { return connect("dos", browser_.idle()); });
    while (browser_.urls().empty()) std::this_thread::sleep_for(20ms);
    const std::string first_url = browser_.urls()[0];
    auto second = connect("dos", browser_.opener());
    ASSERT_TRUE(second) << second.error().into_string();
    const auto stored = read_oauth_state(me_.user_id, "dos");
    browser_.follow_later(first_url);
    auto late = first.get();
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().into_string(), "[MCP_OAUTH_CONNECTION_CHANGED] La conexión OAuth cambió; respuesta descartada");
    EXPECT_EQ(read_oauth_state(me_.user_id, "dos"), stored) << "the late answer is dropped";
    EXPECT_TRUE(mcp_oauth_bearer(slots_, me_, "dos"));
}

TEST_F(OAuthConnect, SigningOutDuringTheWaitSavesNothing) {
    auto answer = connect("fuera", browser_.opener([this] { account_.reset(); }));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code(), "ACCOUNT_REQUIRED");
    EXPECT_EQ(core::read_secret(me_.user_id, "fuera", kOAuthStateName), std::nullopt);
    EXPECT_EQ(core::read_secret(me_.user_id, "fuera", kAuthorizationName), std::nullopt);
}

TEST_F(OAuthConnect, AnOpenerFailureFreesTheListenersPort) {
    auto answer = connect("navegador", [](const std::string&) -> Result<void> {
        return std::unexpected(base::AppError::plain("sin navegador"));
    });
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().into_string(), "[MCP_OAUTH_BROWSER_FAILED] No se pudo abrir el navegador: sin navegador");
    auto again = platform::LoopbackListener::bind(41227, 16);
    EXPECT_TRUE(again) << "the port is free again";
}

TEST_F(OAuthConnect, TheBearerRefreshesTheDueToken) {
    ASSERT_TRUE(connect("sdk", browser_.opener(), {"read"}));
    const auto first = read_oauth_state(me_.user_id, "sdk").value();
    ASSERT_TRUE(first.refresh_token);
    EXPECT_EQ(use_mcp_route("Bearer " + first.access_token), 200);
    ASSERT_TRUE(mcp_oauth_bearer(slots_, me_, "sdk"));
    EXPECT_EQ(refreshes(), 0) << "still fresh";

    // Tokens live 400 seconds: due 200 seconds later.
    later(200);

    ASSERT_TRUE(mcp_oauth_bearer(slots_, me_, "sdk"));
    EXPECT_EQ(refreshes(), 1);
    const auto text = core::read_secret(me_.user_id, "sdk", kOAuthStateName);
    ASSERT_TRUE(text);
    const auto now = parse_oauth_state(*text);
    ASSERT_TRUE(now);
    EXPECT_EQ(*text, oauth_state_text(*now)) << "compact, the seven members in order";
    EXPECT_TRUE(text->starts_with(R"({"clientId":")"));
    EXPECT_NE(now->access_token, first.access_token);
    EXPECT_NE(now->refresh_token, first.refresh_token) << "the server rotates refresh tokens";
    EXPECT_EQ(now->scope, "read");
    EXPECT_GT(now->expires_at, 0u);
    const auto authorization = core::read_secret(me_.user_id, "sdk", kAuthorizationName);
    EXPECT_EQ(authorization, "Bearer " + now->access_token);
    EXPECT_EQ(use_mcp_route(*authorization), 200);
    EXPECT_EQ(use_mcp_route("Bearer forged"), 401);
}

TEST_F(OAuthConnect, UsesFindingTheTokenDueTogetherSendOneRefreshAndKeepTheGrant) {
    ASSERT_TRUE(connect("sdk", browser_.opener(), {"read"}));
    later(200);
    std::vector<std::future<Result<void>>> uses;
    for (int i = 0; i < 4; ++i)
        uses.push_back(std::async(std::launch::async, [&] { return mcp_oauth_bearer(slots_, me_, "sdk"); }));
    for (auto& use : uses) EXPECT_TRUE(use.get());
    EXPECT_EQ(refreshes(), 1);
    // Due again later: the refresh goes with the rotated refresh token,
    // which the server honours because the grant was never reused.
    later(600);
    ASSERT_TRUE(mcp_oauth_bearer(slots_, me_, "sdk"));
    EXPECT_EQ(refreshes(), 2);
}

// The same authorization server set to behave as a certified OpenID
// provider does: offline_access only with prompt=consent, and an empty
// registration scope refused with 400.
class CertifiedProvider : public OAuthConnect {
protected:
    void SetUp() override {
        if (!savrun::testing::mcp_peers_installed()) GTEST_SKIP() << "npm ci in tests/fakes/mcp_peers has not run";
        peer_ = std::make_unique<savrun::testing::McpPeer>(savrun::testing::kMcpPeers / "auth_server.js",
                                                           std::vector<std::string>{},
                                                           std::vector<std::string>{"TOKEN_LIFE=400", "OPENID=1"});
        ASSERT_TRUE(peer_->ready());
    }
    nlohmann::json stats() { return nlohmann::json::parse(send({"GET", peer_->url("/stats"), {}, std::nullopt}).body); }
};

TEST_F(CertifiedProvider, RefusesAnEmptyRegistrationScope) {
    const auto refused = send({"POST", peer_->url("/register"), {{"Content-Type", "application/json"}},
                               R"({"client_name":"x","redirect_uris":["http://127.0.0.1:41227/callback"],"scope":""})"});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(nlohmann::json::parse(refused.body).at("error_description"), "scope must be a non-empty string if provided");
}

TEST_F(CertifiedProvider, AConnectAskingForOfflineAccessAsksForConsentAndEndsRenewable) {
    auto answer = connect("oidc", browser_.opener(), {"openid", "offline_access"});
    ASSERT_TRUE(answer) << answer.error().into_string();
    EXPECT_EQ(answer->at("renewable"), true);
    EXPECT_EQ(answer->at("scope"), "openid offline_access");
    const auto pairs = query_pairs(browser_.urls().at(0));
    EXPECT_EQ(pairs.back(), (std::pair<std::string, std::string>{"prompt", "consent"}));
    const auto seen = stats();
    EXPECT_EQ(seen["authorizations"][0]["prompt"], "consent");
    EXPECT_EQ(seen["registrations"][0]["scope"], "openid offline_access");
    ASSERT_TRUE(read_oauth_state(me_.user_id, "oidc").value().refresh_token);
    later(200);
    ASSERT_TRUE(mcp_oauth_bearer(slots_, me_, "oidc"));
    EXPECT_EQ(stats()["refreshes"], 1);
}

TEST_F(CertifiedProvider, WithoutConsentTheProviderDropsOfflineAccess) {
    // A browser that loses the prompt: the provider grants no refresh token.
    UrlOpener stripping = [this](const std::string& url) {
        std::string without = url;
        without.erase(without.find("&prompt=consent"), std::string_view("&prompt=consent").size());
        return browser_.opener()(without);
    };
    auto answer = connect("oidc", stripping, {"openid", "offline_access"});
    ASSERT_TRUE(answer) << answer.error().into_string();
    EXPECT_EQ(answer->at("renewable"), false);
    EXPECT_TRUE(stats()["authorizations"][0]["prompt"].is_null());
}

TEST_F(CertifiedProvider, AConnectAskingForNothingRegistersAndItsTokenServesUntilItsExpiry) {
    auto answer = connect("nada", browser_.opener(), {});
    ASSERT_TRUE(answer) << answer.error().into_string();
    EXPECT_EQ(answer->at("renewable"), false);
    EXPECT_TRUE(stats()["registrations"][0]["scope"].is_null()) << "the registration leaves the empty scope out";
    const auto state = read_oauth_state(me_.user_id, "nada").value();
    EXPECT_FALSE(state.refresh_token);
    ASSERT_GT(state.expires_at, 0u);

    // Tokens live 400 seconds: with 5 left the token is still used as it is.
    slots_.now = [at = state.expires_at - 5] { return at; };
    EXPECT_TRUE(mcp_oauth_bearer(slots_, me_, "nada"));
    EXPECT_EQ(use_mcp_route(core::read_secret(me_.user_id, "nada", "Authorization").value()), 200);
    slots_.now = [at = state.expires_at] { return at; };
    auto expired = mcp_oauth_bearer(slots_, me_, "nada");
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.error().code(), "MCP_OAUTH_CONNECTION_EXPIRED");
    EXPECT_EQ(stats()["refreshes"], 0);
}

TEST(AuthorizeUrl, PairsFollowAnExistingQueryAndScopeOnlyWhenGiven) {
    OAuthDiscovery discovery;
    discovery.authorization_endpoint = "https://auth.example/authorize?tenant=a b";
    discovery.resource = "https://mcp.example/mcp";
    EXPECT_EQ(build_authorize_url(discovery, "cli/1", "http://127.0.0.1:41228/callback", "ch", "st", "read write*"),
              "https://auth.example/authorize?tenant=a b&response_type=code&client_id=cli%2F1"
              "&redirect_uri=http%3A%2F%2F127.0.0.1%3A41228%2Fcallback&code_challenge=ch&code_challenge_method=S256"
              "&state=st&resource=https%3A%2F%2Fmcp.example%2Fmcp&scope=read+write*");
    discovery.authorization_endpoint = "https://auth.example/authorize";
    EXPECT_EQ(build_authorize_url(discovery, "c", "r", "ch", "st", ""),
              "https://auth.example/authorize?response_type=code&client_id=c&redirect_uri=r&code_challenge=ch"
              "&code_challenge_method=S256&state=st&resource=https%3A%2F%2Fmcp.example%2Fmcp");
    // offline_access, and only the whole scope, asks for consent.
    for (const auto& [scope, consent] : std::vector<std::pair<std::string, bool>>{
             {"openid offline_access", true}, {"offline_access", true}, {"read offline_access write", true},
             {"offline_accessx read", false}, {"xoffline_access", false}, {"read", false}}) {
        const auto url = build_authorize_url(discovery, "c", "r", "ch", "st", scope);
        EXPECT_EQ(url.ends_with("&prompt=consent"), consent) << url;
        EXPECT_EQ(url.find("prompt") == std::string::npos, !consent) << url;
    }
}

}  // namespace oauth_connect_test
}  // namespace savrun::mcp
