#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "account/access_token_internal.h"
#include "account/session_slots.h"
#include "core/data_dir.h"
#include "core/identity.h"
#include "support/backend_stand_in.h"
#include "support/error_text.h"

namespace savrun::account {
namespace {

using savrun::testing::BackendStandIn;
using savrun::testing::ScriptedReply;
using savrun::testing::test_session;

constexpr const char* kUser = "0b0c6f1e-8d1c-4b8e-9a51-6f1e2f3a4b5c";
constexpr const char* kOtherUser = "11111111-2222-4333-8444-555555555555";

std::string refresh_answer(const std::string& access_token, const std::string& user_id, const char* metadata = "{}") {
    return R"({"access_token":")" + access_token + R"(","refresh_token":"refresh-2","expires_in":3600,)" +
           R"("user":{"id":")" + user_id + R"(","email":"ana@example.com","user_metadata":)" + metadata + "}}";
}

class AccessToken : public ::testing::Test {
protected:
    BackendStandIn& backend() { return BackendStandIn::get(); }
    // Signs `session` in as the process's account and stores it in "current".
    Accounts& accounts() { return backend().accounts(); }
    core::Identity sign_in(Session session) {
        backend().reset(session);
        EXPECT_TRUE(accounts().slots.write(kCurrentSlot, session));
        return core::current_account().value();
    }
    Result<std::string> fresh_access_token() { return account::fresh_access_token(accounts()); }
    Result<std::string> access_token_for_identity(const core::Identity& identity) {
        return account::access_token_for_identity(accounts(), identity);
    }
    std::optional<Session> stored() { return accounts().slots.read(kCurrentSlot).value(); }
    Session expiring_in(std::int64_t seconds) {
        Session session = test_session(kUser, "old-token");
        session.expires_at = unix_now() + seconds;
        return session;
    }
    std::optional<Session> active() { return lock_active_session(accounts()).session(); }
};

TEST_F(AccessToken, ATokenValidForMoreThanAMinuteIsHandedOutAsItIs) {
    // A second boundary crossed between building and checking the session
    // would turn 61 into 60; try again in that rare case.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto before = unix_now();
        sign_in(expiring_in(61));
        auto token = fresh_access_token();
        if (unix_now() != before) continue;
        ASSERT_TRUE(token) << token.error().into_string();
        EXPECT_EQ(*token, "old-token");
        EXPECT_EQ(backend().responder().request_count(), 0u);
        return;
    }
    FAIL() << "the clock kept moving";
}

TEST_F(AccessToken, ATokenEndingWithinAMinuteIsRefreshedOnce) {
    sign_in(expiring_in(60));
    backend().responder().queue(ScriptedReply::json(200, refresh_answer("new-token", kUser)));
    auto token = fresh_access_token();
    ASSERT_TRUE(token) << token.error().into_string();
    EXPECT_EQ(*token, "new-token");
    auto seen = backend().responder().requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/auth/v1/token");
    EXPECT_EQ(seen[0].query, "grant_type=refresh_token");
    EXPECT_EQ(seen[0].body, R"({"refresh_token":"refresh-1"})");
    EXPECT_EQ(seen[0].header_count("authorization"), 0u);

    auto now_active = active();
    ASSERT_TRUE(now_active);
    EXPECT_EQ(now_active->refresh_token, "refresh-2");
    EXPECT_EQ(now_active->name, "Ana") << "a refresh without a name keeps the old one";
    EXPECT_EQ(stored(), now_active) << "the new session is stored";

    EXPECT_EQ(fresh_access_token().value(), "new-token");
    EXPECT_EQ(backend().responder().request_count(), 1u) << "the new token is fresh";
}

TEST_F(AccessToken, ConcurrentCallersShareOneRefresh) {
    sign_in(expiring_in(-10));
    backend().responder().set_handler([](const auto&) {
        ScriptedReply reply = ScriptedReply::json(200, refresh_answer("shared-token", kUser));
        reply.delay = std::chrono::milliseconds(300);
        return reply;
    });
    auto first = std::async(std::launch::async, [this] { return fresh_access_token(); });
    auto second = std::async(std::launch::async, [this] { return fresh_access_token(); });
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, "shared-token");
    EXPECT_EQ(*b, "shared-token");
    EXPECT_EQ(backend().responder().request_count(), 1u);
}

TEST_F(AccessToken, AnOutageKeepsTheSessionForALaterTry) {
    auto identity = sign_in(expiring_in(0));
    backend().go_offline();
    auto offline = fresh_access_token();
    ASSERT_FALSE(offline);
    EXPECT_EQ(offline.error().into_string(), "Sin conexión con Supabase");
    EXPECT_TRUE(active());
    EXPECT_TRUE(core::require_identity(identity));

    backend().come_back();
    backend().responder().queue(ScriptedReply::json(200, refresh_answer("back-token", kUser)));
    EXPECT_EQ(fresh_access_token().value(), "back-token");
}

TEST_F(AccessToken, AServiceInTroubleKeepsTheSessionAsALostConnectionDoes) {
    for (int status : {500, 502, 503, 504, 429, 408}) {
        auto identity = sign_in(expiring_in(0));
        backend().responder().queue(ScriptedReply::json(status, R"({"message":"upstream unavailable"})"));
        auto token = fresh_access_token();
        ASSERT_FALSE(token) << status;
        EXPECT_EQ(token.error().into_string(), "Sin conexión con Supabase") << status;
        EXPECT_TRUE(active()) << status;
        EXPECT_TRUE(stored()) << status << ": the stored session stays";
        EXPECT_TRUE(core::require_identity(identity)) << status;
    }
    backend().responder().queue(ScriptedReply::json(200, refresh_answer("back-token", kUser)));
    EXPECT_EQ(fresh_access_token().value(), "back-token");
}

TEST_F(AccessToken, CallersWaitingBehindAFailingRefreshShareItsFailure) {
    sign_in(expiring_in(0));
    backend().responder().set_handler([](const auto&) {
        ScriptedReply reply = ScriptedReply::json(502, "bad gateway");
        reply.delay = std::chrono::milliseconds(600);
        return reply;
    });
    auto first = std::async(std::launch::async, [this] { return fresh_access_token(); });
    // The others arrive while the first refresh is on its way.
    while (backend().responder().request_count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto started = std::chrono::steady_clock::now();
    auto second = std::async(std::launch::async, [this] { return fresh_access_token(); });
    auto third = std::async(std::launch::async, [this] { return fresh_access_token(); });
    for (auto* call : {&first, &second, &third}) {
        auto token = call->get();
        ASSERT_FALSE(token);
        EXPECT_EQ(token.error().into_string(), "Sin conexión con Supabase");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1100))
        << "the waiting callers did not try again one after another";
    EXPECT_EQ(backend().responder().request_count(), 1u);
    EXPECT_TRUE(active());

    // A caller that comes after the failure tries again itself.
    backend().responder().reset();
    backend().responder().queue(ScriptedReply::json(200, refresh_answer("later-token", kUser)));
    EXPECT_EQ(fresh_access_token().value(), "later-token");
}

TEST_F(AccessToken, ARefusedRefreshSignsOutAndRemovesTheStoredSession) {
    auto identity = sign_in(expiring_in(0));
    backend().responder().queue(
        ScriptedReply::json(400, R"({"error":"invalid_grant","error_description":"Invalid Refresh Token: Revoked"})"));
    auto token = fresh_access_token();
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().into_string(), "[ACCOUNT_SESSION_EXPIRED] Tu sesión venció: vuelve a entrar");
    EXPECT_FALSE(active());
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(*core::scoped_data_dir() / "session.json"));
    EXPECT_EQ(access_token_for_identity(identity).error().into_string(), "[ACCOUNT_REQUIRED] Inicia sesión para usar Savrun");
}

TEST_F(AccessToken, ARefreshForAnotherOrMalformedUserIsRefused) {
    const std::string answers[] = {
        refresh_answer("t", "0B0C6F1E-8D1C-4B8E-9A51-6F1E2F3A4B5C"),
        refresh_answer("t", kOtherUser),
        R"({"access_token":"t"})",
    };
    for (const auto& answer : answers) {
        sign_in(expiring_in(0));
        backend().responder().queue(ScriptedReply::json(200, answer));
        auto token = fresh_access_token();
        ASSERT_FALSE(token) << answer;
        EXPECT_EQ(token.error().into_string(),
                  "[ACCOUNT_REFRESH_IDENTITY_INVALID] La renovación no devolvió la misma identidad válida");
        EXPECT_FALSE(active());
        EXPECT_FALSE(core::current_account());
        EXPECT_EQ(stored()->access_token, "old-token") << "the slot is left";
    }
}

TEST_F(AccessToken, ANewNameReplacesTheOldOne) {
    sign_in(expiring_in(0));
    backend().responder().queue(ScriptedReply::json(200, refresh_answer("t", kUser, R"({"full_name":"Ana María"})")));
    ASSERT_TRUE(fresh_access_token());
    EXPECT_EQ(active()->name, "Ana María");
}

TEST_F(AccessToken, ForAnIdentityTheAccountMustStillBeTheSame) {
    auto identity = sign_in(expiring_in(3600));
    EXPECT_EQ(access_token_for_identity(identity).value(), "old-token");

    core::Identity stale = identity;
    stale.generation -= 1;
    EXPECT_EQ(access_token_for_identity(stale).error().into_string(), "[IDENTITY_CHANGED] La cuenta cambió; operación invalidada");

    backend().reset();
    EXPECT_EQ(access_token_for_identity(identity).error().into_string(), "[ACCOUNT_REQUIRED] Inicia sesión para usar Savrun");
}

TEST_F(AccessToken, AnAccountSwitchDuringTheRefreshInvalidatesTheToken) {
    auto identity = sign_in(expiring_in(0));
    backend().responder().set_handler([](const auto&) {
        ignore_failure(core::set_current_account(std::string(kOtherUser)), "the test checks what follows");
        return ScriptedReply::json(200, refresh_answer("new-token", kUser));
    });
    auto token = access_token_for_identity(identity);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().into_string(), "[IDENTITY_CHANGED] La cuenta cambió; operación invalidada");
}

}  // namespace
}  // namespace savrun::account
