// A whole OAuth connection against the SDK's own authorization server
// (tests/fakes/mcp_peers/auth_server.js): discovery, registration, the
// browser's return on the loopback receiver, the code exchange, the stored
// state, and the bearer's refresh against a server that rotates its refresh
// tokens.
#include <future>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "core/keyring_entry.h"
#include "mcp/oauth_discovery.h"
#include "mcp/oauth_receiver.h"
#include "mcp/oauth_tokens.h"
#include "platform/http.h"
#include "platform/random.h"
#include "platform/sha256.h"
#include "support/accounts.h"
#include "support/loopback_client.h"
#include "support/mcp_peer.h"
#include "support/memory_keyring.h"
#include "support/temp_home.h"

namespace savrun::mcp {
namespace {

using nlohmann::json;

class SdkAuthorizationServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!savrun::testing::mcp_peers_installed()) GTEST_SKIP() << "npm ci in tests/fakes/mcp_peers has not run";
        // Tokens live 400 seconds: fresh when given, due 200 seconds later.
        peer_ = std::make_unique<savrun::testing::McpPeer>(savrun::testing::kMcpPeers / "auth_server.js",
                                                           std::vector<std::string>{},
                                                           std::vector<std::string>{"TOKEN_LIFE=400"});
        ASSERT_TRUE(peer_->ready());
    }

    platform::HttpResponse send(platform::HttpRequest request) {
        auto client = platform::make_http_client({});
        auto answer = client->send(request);
        EXPECT_TRUE(answer) << answer.error().text;
        return answer ? *answer : platform::HttpResponse{};
    }

    // Connects "sdk" for the account as the settings screen would.
    void connect() {
        auto found = discover_oauth_server(peer_->url("/mcp"));
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(found->resource, peer_->url("/mcp"));
        const std::string scope = select_scopes({"read", "admin"}, found->scopes_supported);
        EXPECT_EQ(scope, "read");
        auto listener = bind_redirect_listener();
        ASSERT_TRUE(listener) << listener.error();
        const std::string redirect = redirect_uri_for_port(listener->port());
        auto client_id = register_oauth_client(found->registration_endpoint, all_redirect_uris(), scope);
        ASSERT_TRUE(client_id) << client_id.error();

        const std::string verifier = base::base64url(platform::random_bytes(32));
        const std::string challenge = base::base64url(platform::sha256_digest(verifier));
        const std::string state = base::base64url(platform::random_bytes(24));
        const std::uint16_t port = listener->port();
        OAuthCancel cancel;
        auto code = std::async(std::launch::async, [&, l = std::move(*listener)]() mutable {
            return receive_authorization_code(state, std::move(l), cancel);
        });
        const std::string authorize =
            found->authorization_endpoint + "?response_type=code&client_id=" + base::percent_encode(*client_id) +
            "&redirect_uri=" + base::percent_encode(redirect) + "&code_challenge=" + challenge +
            "&code_challenge_method=S256&state=" + state + "&scope=" + scope +
            "&resource=" + base::percent_encode(found->resource);
        // The browser: the authorization page sends it straight back.
        const auto page = send({"GET", authorize, {}, std::nullopt});
        ASSERT_EQ(page.status, 302) << page.body;
        const auto location = std::string(page.header_values("location").at(0));
        ASSERT_TRUE(location.starts_with(redirect + "?")) << location;
        const auto shown = savrun::testing::http_exchange(port, savrun::testing::http_get(location.substr(location.find("/callback"))));
        ASSERT_TRUE(shown);
        EXPECT_NE(shown->find("Conectado"), std::string::npos);
        auto received = code.get();
        ASSERT_TRUE(received) << received.error();

        auto tokens = request_token(found->token_endpoint, {{"grant_type", "authorization_code"},
                                                            {"code", *received},
                                                            {"redirect_uri", redirect},
                                                            {"client_id", *client_id},
                                                            {"code_verifier", verifier},
                                                            {"resource", found->resource}});
        ASSERT_TRUE(tokens) << tokens.error();
        const OAuthState first = apply_token_response({*client_id, found->token_endpoint, found->resource, "", std::nullopt, 0, scope},
                                                      *tokens, OAuthSlots::system_seconds());
        ASSERT_TRUE(first.refresh_token);
        ASSERT_TRUE(save_oauth_state(me_.user_id, "sdk", first));
        first_ = first;
    }

    int refreshes() {
        return json::parse(send({"GET", peer_->url("/stats"), {}, std::nullopt}).body).at("refreshes").get<int>();
    }
    int use_mcp_route(const std::string& authorization) {
        return send({"POST", peer_->url("/mcp"), {{"Content-Type", "application/json"}, {"Authorization", authorization}},
                     R"({"jsonrpc":"2.0","id":1,"method":"ping"})"})
            .status;
    }

    savrun::testing::TempHome home_;
    savrun::testing::ScopedMemoryKeyring keyring_;
    savrun::testing::SignedInAccount account_;
    core::Identity me_ = account_.identity();
    OAuthSlots slots_;
    std::unique_ptr<savrun::testing::McpPeer> peer_;
    OAuthState first_;
};

void later(OAuthSlots& slots, std::uint64_t seconds) {
    slots.now = [seconds] { return OAuthSlots::system_seconds() + seconds; };
}

TEST_F(SdkAuthorizationServer, ConnectsAndTheBearerRefreshesTheDueToken) {
    ASSERT_NO_FATAL_FAILURE(connect());
    EXPECT_EQ(use_mcp_route("Bearer " + first_.access_token), 200);
    ASSERT_TRUE(mcp_oauth_bearer(slots_, me_, "sdk"));
    EXPECT_EQ(refreshes(), 0) << "still fresh";

    later(slots_, 200);

    ASSERT_TRUE(mcp_oauth_bearer(slots_, me_, "sdk"));
    EXPECT_EQ(refreshes(), 1);
    const auto text = core::read_secret(me_.user_id, "sdk", kOAuthStateName);
    ASSERT_TRUE(text);
    const auto now = parse_oauth_state(*text);
    ASSERT_TRUE(now);
    EXPECT_EQ(*text, oauth_state_text(*now)) << "compact, the seven members in order";
    EXPECT_TRUE(text->starts_with(R"({"clientId":")"));
    EXPECT_NE(now->access_token, first_.access_token);
    EXPECT_NE(now->refresh_token, first_.refresh_token) << "the server rotates refresh tokens";
    EXPECT_EQ(now->scope, "read");
    EXPECT_GT(now->expires_at, 0u);
    const auto authorization = core::read_secret(me_.user_id, "sdk", kAuthorizationName);
    EXPECT_EQ(authorization, "Bearer " + now->access_token);
    EXPECT_EQ(use_mcp_route(*authorization), 200);
    EXPECT_EQ(use_mcp_route("Bearer forged"), 401);
}

TEST_F(SdkAuthorizationServer, UsesFindingTheTokenDueTogetherSendOneRefreshAndKeepTheGrant) {
    ASSERT_NO_FATAL_FAILURE(connect());
    later(slots_, 200);
    std::vector<std::future<Result<void>>> uses;
    for (int i = 0; i < 4; ++i)
        uses.push_back(std::async(std::launch::async, [&] { return mcp_oauth_bearer(slots_, me_, "sdk"); }));
    for (auto& use : uses) EXPECT_TRUE(use.get());
    EXPECT_EQ(refreshes(), 1);
    // Due again later: the refresh goes with the rotated refresh token,
    // which the server honours because the grant was never reused.
    later(slots_, 600);
    ASSERT_TRUE(mcp_oauth_bearer(slots_, me_, "sdk"));
    EXPECT_EQ(refreshes(), 2);
}

}  // namespace
}  // namespace savrun::mcp
