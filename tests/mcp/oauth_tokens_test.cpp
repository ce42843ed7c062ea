// Token requests, the stored state they give, and the bearer that refreshes
// a connector's token before use, against a scripted token endpoint.
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/keyring_entry.h"
#include "mcp/commands.h"
#include "mcp/oauth_state.h"
#include "mcp/oauth_tokens.h"
#include "mcp/oauth_tokens_internal.h"
#include "mcp/oauth_state_internal.h"
#include "support/accounts.h"
#include "support/http_responder.h"
#include "support/memory_keyring.h"
#include "support/temp_home.h"

namespace savrun::mcp {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using savrun::testing::HttpResponder;
using savrun::testing::ScriptedReply;

// A fixed time in seconds that expected expiries are built on: a token lasting 3600 seconds must
// end up with 1800003600.
constexpr std::uint64_t kNow = 1'800'000'000;

TEST(TokenForm, EveryPairIsSentPercentEncoded) {
    // A space becomes %20 and not a plus sign, while & and = inside a value are escaped so that
    // they can't split the pair. The ñ is sent as its two UTF-8 bytes, the marks ~._- stay as they
    // are, and an empty value still sends its name.
    EXPECT_EQ(form_body({{"grant_type", "refresh_token"}, {"refresh_token", "a b&c=d"}, {"client_id", "ñ~._-"},
                         {"resource", ""}}),
              "grant_type=refresh_token&refresh_token=a%20b%26c%3Dd&client_id=%C3%B1~._-&resource=");
}

TEST(TokenAnswer, FoldedIntoTheState) {
    // Every field differs from what a new answer brings, so each expected state shows which values
    // were replaced and which were carried over.
    const OAuthState before{"c", "https://a/t", "https://r", "old", "rt", 5, "read"};
    struct Case {
        std::string answer;
        OAuthState expected;
    };
    // A refresh token or scope that is missing or of the wrong type keeps its old value. The
    // expiry is never carried over: without a usable expires_in it becomes 0, not the old 5,
    // because it belonged to the old token. Not usable are 3600.0, which is no integer, -5, 1e40,
    // and 18446744073709551615, which would overflow once kNow is added. An expires_in of 0 is
    // usable and gives kNow, a token that has already run out.
    const Case cases[] = {
        {R"({"access_token":"n","refresh_token":"r2","expires_in":3600,"scope":"write"})",
         {"c", "https://a/t", "https://r", "n", "r2", kNow + 3600, "write"}},
        {R"({"access_token":"n"})", {"c", "https://a/t", "https://r", "n", "rt", 0, "read"}},
        {R"({"access_token":"n","expires_in":3600.0,"refresh_token":7,"scope":null})",
         {"c", "https://a/t", "https://r", "n", "rt", 0, "read"}},
        {R"({"access_token":"n","expires_in":-5})", {"c", "https://a/t", "https://r", "n", "rt", 0, "read"}},
        {R"({"access_token":"n","expires_in":1e40})", {"c", "https://a/t", "https://r", "n", "rt", 0, "read"}},
        {R"({"access_token":"n","expires_in":18446744073709551615})",
         {"c", "https://a/t", "https://r", "n", "rt", 0, "read"}},
        {R"({"access_token":"n","expires_in":0})", {"c", "https://a/t", "https://r", "n", "rt", kNow, "read"}},
    };
    for (const auto& c : cases) EXPECT_EQ(apply_token_response(before, json::parse(c.answer), kNow), c.expected) << c.answer;
}

class TokenRequest : public ::testing::Test {
protected:
    // Queues one reply and sends one request, then turns either result into text, so that answers
    // and errors can be compared in the same way. The reply has to be queued before the request
    // goes out.
    std::string outcome(ScriptedReply reply) {
        server_.queue(std::move(reply));
        auto answer = request_token(server_.base_url() + "/token", {{"grant_type", "x"}});
        return answer ? answer->dump() : answer.error().into_string();
    }
    HttpResponder server_;
};

TEST_F(TokenRequest, TheAnswersThatGiveNoToken) {
    // On success the whole JSON body is handed on, including members such as token_type that a
    // stored state has no field for.
    EXPECT_EQ(outcome(ScriptedReply::json(200, R"({"access_token":"a","token_type":"bearer"})")),
              R"({"access_token":"a","token_type":"bearer"})");
    const auto sent = server_.requests().back();
    EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(sent.header("Accept"), "application/json");
    // The form is the only place for credentials; no Authorization header goes with it.
    EXPECT_EQ(sent.header_count("Authorization"), 0u);
    EXPECT_EQ(sent.body, "grant_type=x");

    // The detail in the message is error_description if there is one, otherwise error, otherwise
    // "sin detalle". Status 200 is not enough: a body that isn't JSON, or whose access_token is
    // not a string, counts as a rejection too. The token of 1,048,576 characters pushes its body
    // over the size limit, which has an error of its own. 599 has no standard name, so the message
    // carries a placeholder for it.
    const std::pair<ScriptedReply, std::string> cases[] = {
        {ScriptedReply::json(400, R"({"error":"invalid_grant"})"),
         "[MCP_OAUTH_TOKEN_REJECTED] El servidor no entregó el token (400 Bad Request): invalid_grant"},
        {ScriptedReply::json(400, R"({"error":"invalid_grant","error_description":"Caducó"})"),
         "[MCP_OAUTH_TOKEN_REJECTED] El servidor no entregó el token (400 Bad Request): Caducó"},
        {ScriptedReply(200, "<html></html>"),
         "[MCP_OAUTH_TOKEN_REJECTED] El servidor no entregó el token (200 OK): sin detalle"},
        {ScriptedReply::json(200, R"({"access_token":5})"),
         "[MCP_OAUTH_TOKEN_REJECTED] El servidor no entregó el token (200 OK): sin detalle"},
        {ScriptedReply::json(200, R"({"access_token":")" + std::string(1 << 20, 'a') + R"("})"),
         "[MCP_RESPONSE_TOO_LARGE] El servidor respondió con demasiados datos"},
        {ScriptedReply::json(599, "{}"),
         "[MCP_OAUTH_TOKEN_REJECTED] El servidor no entregó el token (599 <unknown status code>): sin detalle"},
    };
    for (const auto& [reply, expected] : cases) EXPECT_EQ(outcome(reply), expected);
}

TEST_F(TokenRequest, ARedirectIsAnsweredAsItsStatusAndTheFormGoesNowhereElse) {
    HttpResponder elsewhere;
    // A usable token waits at the other address, so a client that followed the redirect would
    // return it and fail the comparison below.
    elsewhere.queue(ScriptedReply::json(200, R"({"access_token":"stolen"})"));
    // 307 tells a client to repeat the same method and body at the new address, which would pass
    // the form, and any refresh token in it, to another server.
    EXPECT_EQ(outcome(ScriptedReply(307, "", {{"Location", elsewhere.base_url() + "/token"}})),
              "[MCP_OAUTH_TOKEN_REJECTED] El servidor no entregó el token (307 Temporary Redirect): sin detalle");
    EXPECT_EQ(elsewhere.request_count(), 0u);
}

class Bearer : public ::testing::Test {
protected:
    void SetUp() override {
        // Replaces the slots' clock, so that whether a token is due depends on kNow and not on the
        // day the test runs.
        slots_.now = [] { return kNow; };
    }
    // The token endpoint is the scripted server of this test, so a refresh started from this state
    // arrives there. Passing nullopt gives a connection that can't be renewed.
    OAuthState state(std::uint64_t expires_at, std::optional<std::string> refresh = "rt") const {
        return {"client 1", server_.base_url() + "/token", "https://r.example/mcp", "old", std::move(refresh),
                expires_at, "read"};
    }
    // Saves through the same function as the program, which also writes the bearer entry: a state
    // holding "old" leaves "Bearer old" under kAuthorizationName.
    void store(const OAuthState& s) { ASSERT_TRUE(save_oauth_state(me_.user_id, "jira", s)); }
    std::optional<std::string> stored(std::string_view name) const {
        return core::read_secret(me_.user_id, "jira", name);
    }
    // Makes one use of the connection. When a refresh is due this sends a request, so the calls
    // count towards request_count.
    std::string failure() {
        auto used = mcp_oauth_bearer(slots_, me_, "jira");
        return used ? "no failure" : used.error().into_string();
    }

    savrun::testing::TempHome home_;
    savrun::testing::ScopedMemoryKeyring keyring_;
    savrun::testing::SignedInAccount account_;
    core::Identity me_ = account_.identity();
    OAuthSlots slots_;
    HttpResponder server_;
};

TEST_F(Bearer, OnlyATokenWithAtMostThreeHundredSecondsLeftIsRefreshed) {
    // An unknown expiry, 0, never makes a token due, and 301 seconds left is one second outside
    // the margin.
    for (std::uint64_t expires : {std::uint64_t{0}, kNow + 301}) {
        store(state(expires));
        EXPECT_EQ(failure(), "no failure");
    }
    EXPECT_EQ(server_.request_count(), 0u);
    EXPECT_EQ(failure(), "no failure") << "still fresh";

    // With no state stored there is nothing to renew, so the use succeeds without a request.
    EXPECT_TRUE(mcp_oauth_bearer(slots_, me_, "never-connected"));
    EXPECT_EQ(server_.request_count(), 0u);

    server_.queue(ScriptedReply::json(200, R"({"access_token":"new token","expires_in":3600,"token_type":"Bearer"})"));
    // Exactly 300 seconds left is inside the margin, so this use has to refresh first.
    store(state(kNow + 300));
    EXPECT_EQ(failure(), "no failure");
    ASSERT_EQ(server_.request_count(), 1u);
    // The form is built from the stored state, with the space in the client id and the marks in
    // the resource address escaped.
    EXPECT_EQ(server_.requests()[0].body,
              "grant_type=refresh_token&refresh_token=rt&client_id=client%201&resource=https%3A%2F%2Fr.example%2Fmcp");
    // The reply brought no refresh token and no scope, so "rt" and "read" are kept, and the expiry
    // is kNow + 3600. Both entries must change together, or the bearer value would no longer
    // belong to the state.
    EXPECT_EQ(stored(kOAuthStateName),
              R"({"clientId":"client 1","tokenEndpoint":")" + server_.base_url() +
                  R"(/token","resource":"https://r.example/mcp","accessToken":"new token","refreshToken":"rt","expiresAt":1800003600,"scope":"read"})");
    EXPECT_EQ(stored(kAuthorizationName), "Bearer new token");
}

TEST_F(Bearer, ATokenWithoutRefreshTokenIsUsedUntilItsOwnExpiryAndNothingIsSent) {
    const std::string expired =
        "[MCP_OAUTH_CONNECTION_EXPIRED] La conexión con «jira» venció; vuelve a conectarla en Ajustes → Conectores";
    // The limit is exact: with kNow + 1 the token still serves, with kNow it has expired. An
    // expiry of 0 stays usable because no end is known.
    struct Case {
        std::uint64_t expires_at;
        bool usable;
    };
    // The 300-second margin is for renewing; without a refresh token there
    // is nothing to renew, so the token serves to its last second.
    for (const Case c : {Case{0, true}, Case{kNow + 300, true}, Case{kNow + 1, true}, Case{kNow, false},
                         Case{kNow - 10, false}}) {
        SCOPED_TRACE(c.expires_at);
        store(state(c.expires_at, std::nullopt));
        EXPECT_EQ(failure(), c.usable ? "no failure" : expired);
        // This holds for the expired cases as well: the use is refused, but the entries remain.
        EXPECT_EQ(stored(kAuthorizationName), "Bearer old") << "the stored state is not changed";
    }
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(Bearer, ADeadRefreshTokenIsAnExpiredConnectionAndStopsReadingAsRenewable) {
    const std::string expired =
        "[MCP_OAUTH_CONNECTION_EXPIRED] La conexión con «jira» venció; vuelve a conectarla en Ajustes → Conectores";
    store(state(kNow));
    // The code invalid_grant is told apart from other refusals, because a new attempt with the
    // same refresh token can't succeed. The user gets the request to reconnect, not the server's
    // description.
    server_.queue(ScriptedReply::json(400, R"({"error":"invalid_grant","error_description":"The provided authorization grant is invalid"})"));
    EXPECT_EQ(failure(), expired);
    const auto status = mcp_oauth_status("jira", me_);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ((*status)["connected"], true);
    // Only the refresh token is dropped from the stored state, so the server still counts as
    // connected but no longer as renewable.
    EXPECT_EQ((*status)["renewable"], false);
    EXPECT_EQ(stored(kAuthorizationName), "Bearer old") << "the access token stays as it was";
    // Nothing is sent again: the next use finds no refresh token.
    EXPECT_EQ(failure(), expired);
    // No second reply was queued; the count shows that the second use failed on the stored state
    // alone.
    EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(Bearer, ARefusedRefreshChangesNothing) {
    store(state(kNow));
    // Each of the three failures below happens at a later stage than the one before, and this text
    // must survive them all.
    const auto before = stored(kOAuthStateName);
    // Unlike invalid_grant, this code leaves the refresh token in place, so the next use tries
    // again and takes the next queued reply.
    server_.queue(ScriptedReply::json(400, R"({"error":"invalid_request"})"));
    EXPECT_EQ(failure(),
              "[MCP_OAUTH_REFRESH_FAILED] No se pudo renovar la conexión con «jira»: El servidor no entregó el token "
              "(400 Bad Request): invalid_request");
    server_.queue(ScriptedReply::json(200, R"({"access_token":")" + std::string(1 << 20, 'a') + R"("})"));
    EXPECT_EQ(failure(),
              "[MCP_OAUTH_REFRESH_FAILED] No se pudo renovar la conexión con «jira»: El servidor respondió con "
              "demasiados datos");
    // Under the body limit but past what a stored state may hold.
    server_.queue(ScriptedReply::json(200, R"({"access_token":")" + std::string(100'000, 'a') + R"("})"));
    // The refresh itself succeeded here. The size is checked before either entry is written, so
    // the old pair stays complete.
    EXPECT_EQ(failure(), "[MCP_OAUTH_STATE_SERIALIZE_FAILED] El estado OAuth es demasiado grande para guardarlo");
    EXPECT_EQ(stored(kOAuthStateName), before);
    EXPECT_EQ(stored(kAuthorizationName), "Bearer old");
}

TEST_F(Bearer, TwoUsesFindingTheTokenDueSendOneRefresh) {
    store(state(kNow));
    ScriptedReply slow = ScriptedReply::json(200, R"({"access_token":"n","refresh_token":"r2","expires_in":3600})");
    // Holds the reply back so that the second use can begin while the first refresh is still on
    // its way.
    slow.delay = 600ms;
    server_.queue(slow);
    // The future returned by std::async waits in its destructor, so the thread can't outlive the
    // fixture members it refers to, even if an ASSERT ends the test early.
    auto first = std::async(std::launch::async, [&] { return mcp_oauth_bearer(slots_, me_, "jira"); });
    // Without this wait the second use could start first, and nothing would show that a refresh
    // was already running.
    ASSERT_TRUE(server_.wait_for_requests(1, 5s));
    auto second = std::async(std::launch::async, [&] { return mcp_oauth_bearer(slots_, me_, "jira"); });
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    // Only one reply was queued. The second use has to take the token stored by the first and not
    // send the refresh token again, which the server has just replaced by "r2".
    EXPECT_EQ(server_.request_count(), 1u);
    EXPECT_EQ(stored(kAuthorizationName), "Bearer n");
}

TEST_F(Bearer, AUseThatWaitedForAFailedRefreshFailsWithItsError) {
    store(state(kNow));
    ScriptedReply slow = ScriptedReply::json(503, R"({"error":"temporarily_unavailable"})");
    // The second use must begin within these 600 ms; only a use that is already waiting shares the
    // outcome, while a later one would try for itself.
    slow.delay = 600ms;
    server_.queue(slow);
    auto first = std::async(std::launch::async, [&] { return mcp_oauth_bearer(slots_, me_, "jira"); });
    ASSERT_TRUE(server_.wait_for_requests(1, 5s));
    auto second = std::async(std::launch::async, [&] { return mcp_oauth_bearer(slots_, me_, "jira"); });
    ASSERT_FALSE(first.get());
    auto waited = second.get();
    ASSERT_FALSE(waited);
    // The waiting use takes over the failure and doesn't repeat the request, so one outage isn't
    // answered with a request from each waiting caller.
    EXPECT_EQ(waited.error().code(), "MCP_OAUTH_REFRESH_FAILED");
    EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(Bearer, ADisconnectDuringTheRefreshDropsItsTokens) {
    store(state(kNow));
    ScriptedReply slow = ScriptedReply::json(200, R"({"access_token":"n","expires_in":3600})");
    slow.delay = 600ms;
    server_.queue(slow);
    auto used = std::async(std::launch::async, [&] { return mcp_oauth_bearer(slots_, me_, "jira"); });
    ASSERT_TRUE(server_.wait_for_requests(1, 5s));
    // Runs while the token request is open, so the generation has moved on by the time the reply
    // arrives and the refresh can't commit its tokens.
    ASSERT_TRUE(mcp_oauth_disconnect(slots_, "jira", me_));
    EXPECT_EQ(used.get().error().into_string(),
              "[MCP_OAUTH_CONNECTION_CHANGED] La conexión OAuth cambió; respuesta descartada");
    // If the late reply were saved, the connection the user has just removed would be back.
    EXPECT_FALSE(stored(kOAuthStateName));
    EXPECT_FALSE(stored(kAuthorizationName));
    // The use caught in the middle hears that the connection changed; a later one finds the slot
    // invalidated. The first 36 characters cover the code, its brackets, the space and one letter
    // of the message.
    EXPECT_EQ(failure().substr(0, 36), "[MCP_OAUTH_CONNECTION_INVALIDATED] L");
}

TEST_F(Bearer, AnAccountSwitchDuringTheRefreshWritesNothing) {
    store(state(kNow));
    const auto before = stored(kOAuthStateName);
    ScriptedReply slow = ScriptedReply::json(200, R"({"access_token":"n","expires_in":3600})");
    slow.delay = 600ms;
    server_.queue(slow);
    auto used = std::async(std::launch::async, [&] { return mcp_oauth_bearer(slots_, me_, "jira"); });
    ASSERT_TRUE(server_.wait_for_requests(1, 5s));
    // The current account changes while the request is open and no disconnect takes place, so the
    // refusal comes from the identity check and has a different code.
    ASSERT_TRUE(core::set_current_account(savrun::testing::random_account_id()));
    EXPECT_EQ(used.get().error().into_string(), "[IDENTITY_CHANGED] La cuenta cambió; operación invalidada");
    // Read with the first account's id: its entries must still be the old pair, not the tokens
    // that arrived after the switch.
    EXPECT_EQ(stored(kOAuthStateName), before);
    EXPECT_EQ(stored(kAuthorizationName), "Bearer old");
}

}  // namespace
}  // namespace savrun::mcp
