#include "account/session_install.h"

#include <gtest/gtest.h>

#include "account/account_switch.h"
#include "account/pending_signups.h"
#include "account/saved_accounts.h"
#include "account/session_slots.h"
#include "account/sign_in_attempts.h"
#include "core/identity.h"
#include "support/backend_stand_in.h"
#include "support/error_text.h"

namespace savrun::account {
namespace {

using namespace std::chrono_literals;
using savrun::testing::MemoryKeyring;
using savrun::testing::BackendStandIn;
using savrun::testing::ScriptedReply;
using savrun::testing::test_session;

constexpr const char* kActive = "0b0c6f1e-8d1c-4b8e-9a51-6f1e2f3a4b5c";
constexpr const char* kNew = "7e57c0de-0000-4000-8000-00000000abcd";

// A session answer of the authentication service.
nlohmann::json answer_for(const std::string& user_id, const std::string& confirmed_at = "2025-03-01T10:00:00Z",
                          const std::string& last_sign_in_at = "2025-03-01T10:00:05.123Z") {
    // The tokens take the first four characters of the id, so kNew gets "token-7e57", the value
    // expected in the authorization headers. With the default times the sign-in comes about five
    // seconds after the confirmation, which counts as a fresh account.
    return nlohmann::json{{"access_token", "token-" + user_id.substr(0, 4)},
                          {"refresh_token", "refresh-" + user_id.substr(0, 4)},
                          {"expires_in", 3600},
                          {"user",
                           {{"id", user_id},
                            {"email", "Nueva@Example.com"},
                            {"email_confirmed_at", confirmed_at},
                            {"last_sign_in_at", last_sign_in_at},
                            {"user_metadata", {{"name", "Nueva"}}}}}};
}

class SessionInstall : public ::testing::Test {
protected:
    void SetUp() override { stand_in().reset(); }
    void TearDown() override {
        // A test may have installed a clock that refers to its own local variable. The accounts
        // outlive the test, so the real clock is put back before anything reads through that dead
        // reference.
        pending().set_clock([] { return std::chrono::steady_clock::now(); });
        stand_in().reset();
    }
    BackendStandIn& stand_in() { return BackendStandIn::get(); }
    Accounts& accounts() { return stand_in().accounts(); }
    PendingSignUps& pending() { return accounts().pending_signups; }
    MemoryKeyring& store() { return stand_in().credentials(); }
    // Takes a copy of the session under the lock, which is released when the statement ends.
    std::optional<Session> active() { return lock_active_session(accounts()).session(); }
    std::uint64_t next_sign_in_attempt() { return accounts().sign_ins.next(); }
    // Signs in on both sides: the reset sets up the active session, and the write puts the same
    // session in the slot of the current account.
    void sign_in_active() {
        stand_in().reset(test_session(kActive));
        ASSERT_TRUE(accounts().slots.write(kCurrentSlot, test_session(kActive)));
    }
};

// The list exists for switching, so with a single account it ends up empty: the old entry of the
// new user is removed too. The session itself goes to the "current" entry of the keyring.
TEST_F(SessionInstall, WithNobodyActiveTheAccountIsActivatedAndNotListed) {
    ASSERT_TRUE(write_saved_accounts({{kNew, "old@x.mx", ""}}));
    auto user = install_session(accounts(), answer_for(kNew), next_sign_in_attempt());
    ASSERT_TRUE(user) << user.error().into_string();
    EXPECT_EQ(*user, (AccountUser{kNew, "Nueva@Example.com", "Nueva"}));
    EXPECT_EQ(active()->user_id, kNew);
    EXPECT_EQ(core::current_account()->user_id, kNew);
    EXPECT_TRUE(store().peek(std::string(kLocalSessionService), "current"));
    EXPECT_EQ(read_saved_account_list().value(), SavedAccounts{});
}

TEST_F(SessionInstall, ASecondAccountParksTheFirst) {
    sign_in_active();
    auto user = install_session(accounts(), answer_for(kNew), next_sign_in_attempt());
    ASSERT_TRUE(user) << user.error().into_string();
    EXPECT_EQ(active()->user_id, kNew);
    auto parked = accounts().slots.read(kActive);
    // Two levels are checked: that the slot could be read, and that it holds a session.
    ASSERT_TRUE(parked && *parked);
    EXPECT_EQ((*parked)->user_id, kActive);
    EXPECT_TRUE(store().peek(std::string(kLocalSessionService), std::string("account:") + kActive));
    // The new account is the active one and lives under "current", so it must have no entry of its
    // own. Only the parked account has one.
    EXPECT_FALSE(store().peek(std::string(kLocalSessionService), std::string("account:") + kNew));
    auto list = read_saved_account_list();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].id, kActive);
    EXPECT_EQ((*list)[1].id, kNew);
}

TEST_F(SessionInstall, AnUpperCaseUserIdChangesNothing) {
    sign_in_active();
    const auto before = core::current_account().value();
    // The call count is taken after the setup has written its own session. If it is still the same
    // afterwards, the id was refused before the keyring was used at all, even for reading.
    const auto calls = store().call_count();
    auto user = install_session(accounts(), answer_for("7E57C0DE-0000-4000-8000-00000000ABCD"), next_sign_in_attempt());
    ASSERT_FALSE(user);
    EXPECT_EQ(user.error().into_string(), "[ACCOUNT_INVALID_ID] Identificador de cuenta inválido");
    EXPECT_EQ(active()->user_id, kActive);
    EXPECT_EQ(core::current_account(), before);
    EXPECT_EQ(store().call_count(), calls);
    EXPECT_EQ(read_saved_account_list().value(), SavedAccounts{});
}

TEST_F(SessionInstall, ALaterAttemptMakesAnEarlierOneStale) {
    // The number must be taken before invalidate(), as a sign-in does that was started and then
    // overtaken while it waited for its answer.
    const auto attempt = next_sign_in_attempt();
    accounts().sign_ins.invalidate();
    auto user = install_session(accounts(), answer_for(kNew), attempt);
    ASSERT_FALSE(user);
    EXPECT_EQ(user.error().into_string(), "[ACCOUNT_LOGIN_INVALIDATED] Inicio de sesión invalidado");
    EXPECT_FALSE(active());
}

TEST_F(SessionInstall, ARefusedParkingKeepsTheNewSessionFindable) {
    sign_in_active();
    // Every write to the keyring fails, so the active account cannot be parked. Replacing it
    // anyway would lose its session, and so it stays active while the new one is refused.
    store().fail(MemoryKeyring::Op::Store, [](const auto&) { return true; }, platform::KeyringFailure::Failed);
    auto user = install_session(accounts(), answer_for(kNew), next_sign_in_attempt());
    ASSERT_FALSE(user);
    EXPECT_EQ(user.error().into_string(),
              "[ACCOUNT_PARK_FAILED] No se pudo guardar la otra cuenta en el llavero; cierra sesión primero");
    EXPECT_EQ(active()->user_id, kActive);
    // The keyring works again before the list is asked for, so the offer below does not depend on
    // a failing store.
    store().clear_failures();
    // Kept in memory: offered among the saved accounts for this run.
    auto offered = list_switchable_accounts(accounts());
    ASSERT_TRUE(offered) << offered.error().into_string();
    ASSERT_EQ(offered->size(), 1u);
    EXPECT_EQ((*offered)[0].id, kNew);
}

TEST_F(SessionInstall, AFreshAccountGetsThePendingPasswordAndEndsItsOtherSessions) {
    pending().store("nueva@example.com", "mi clave 123", "reg-1");
    stand_in().responder().set_handler([](const auto&) { return ScriptedReply::json(200, "{}"); });
    auto user = complete_sign_in(accounts(), answer_for(kNew), next_sign_in_attempt(), "reg-1");
    ASSERT_TRUE(user) << user.error().into_string();
    auto seen = stand_in().responder().requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "PUT");
    EXPECT_EQ(seen[0].path, "/auth/v1/user");
    EXPECT_EQ(seen[0].body, R"({"password":"mi clave 123"})");
    EXPECT_EQ(seen[0].header("authorization"), "Bearer token-7e57");
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].path + "?" + seen[1].query, "/auth/v1/logout?scope=others");
    EXPECT_EQ(seen[1].header("authorization"), "Bearer token-7e57");
    EXPECT_FALSE(pending().take("nueva@example.com"));
}

TEST_F(SessionInstall, APendingSignUpOfThirtyMinutesIsNotUsed) {
    auto now = std::chrono::steady_clock::now();
    pending().set_clock([&] { return now; });
    pending().store("nueva@example.com", "mi clave 123", "reg-1");
    // Reaches the limit of 30 * 60 = 1800 seconds exactly. No other record is stored in between,
    // so no sweep removes this one: its age has to be checked when it is taken.
    now += 1800s;
    stand_in().responder().set_handler([](const auto&) { return ScriptedReply::json(200, "{}"); });
    ASSERT_TRUE(complete_sign_in(accounts(), answer_for(kNew), next_sign_in_attempt(), "reg-1"));
    auto seen = stand_in().responder().requests();
    // ASSERT guards the access to the first request below; the sign-out that may follow is not of
    // interest here.
    ASSERT_GE(seen.size(), 1u);
    // Still a fresh account: it gets a password nobody knows.
    auto body = nlohmann::json::parse(seen[0].body);
    EXPECT_NE(body["password"], "mi clave 123");
    EXPECT_EQ(body["password"].get<std::string>().size(), 47u);
}

TEST_F(SessionInstall, AnAccountThatIsNotFreshKeepsItsPassword) {
    pending().store("nueva@example.com", "mi clave 123", "reg-1");
    stand_in().responder().set_handler([](const auto&) { return ScriptedReply::json(200, "{}"); });
    // Confirmed 16 seconds before this sign-in: an older account.
    ASSERT_TRUE(complete_sign_in(accounts(), answer_for(kNew, "2025-03-01T10:00:00Z", "2025-03-01T10:00:16Z"),
                                 next_sign_in_attempt(), "reg-1"));
    // The 16 seconds between confirmation and sign-in are too many for a fresh account, while the
    // default of about 5 passes. Neither the password change nor the sign-out is sent.
    EXPECT_EQ(stand_in().responder().request_count(), 0u);
    EXPECT_FALSE(pending().take("nueva@example.com")) << "the taken record is dropped";
}

TEST_F(SessionInstall, AnotherRegistrationLeavesThePendingSignUpInPlace) {
    pending().store("nueva@example.com", "mi clave 123", "reg-1");
    stand_in().responder().set_handler([](const auto&) { return ScriptedReply::json(200, "{}"); });
    // The registration differs from the stored one, so the record may belong to a sign-up still
    // under way elsewhere and must stay available to it.
    ASSERT_TRUE(complete_sign_in(accounts(), answer_for(kNew), next_sign_in_attempt(), "reg-2"));
    EXPECT_TRUE(pending().take("nueva@example.com"));
}

TEST_F(SessionInstall, AFailedPasswordChangePutsThePendingSignUpBack) {
    pending().store("nueva@example.com", "mi clave 123", "reg-1");
    stand_in().responder().set_handler(
        [](const auto&) { return ScriptedReply::json(422, R"({"msg":"Password should be at least 6 characters"})"); });
    // The sign-in succeeds although the password was refused, because the session is already
    // installed. The record goes back under the same registration, so a later sign-in can try
    // again.
    ASSERT_TRUE(complete_sign_in(accounts(), answer_for(kNew), next_sign_in_attempt(), "reg-1"));
    EXPECT_EQ(stand_in().responder().request_count(), 1u) << "no sign-out of the other sessions";
    auto again = pending().take_for("nueva@example.com", "reg-1");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->password, "mi clave 123");
}

// A single error keeps its own code. Several become one error with its own code, whose message
// joins the texts in the order given, separated by semicolons, and is repeated as the parameter
// "motivo".
TEST(RecoveryError, OneFailureAsItIsSeveralCombined) {
    using base::AppError;
    EXPECT_EQ(recovery_error({AppError("A", "uno")}).into_string(), "[A] uno");
    // An error text with its parameters attached after a line break and a 0x1f byte. Only "[B]
    // dos" may reach the combined message, just as the parameter of C is left behind.
    const std::string with_params = "[B] dos\n\x1fparams={\"motivo\":\"x\"}";
    const auto expected = AppError("ACCOUNT_RECOVERY_FAILED", "[A] uno; [B] dos; [C] cuatro; tres")
                              .param("motivo", "[A] uno; [B] dos; [C] cuatro; tres")
                              .into_string();
    // A whole error text handed over as a plain error loses its params too.
    EXPECT_EQ(recovery_error({AppError("A", "uno"), AppError::plain(with_params),
                              AppError("C", "cuatro").param("motivo", "y"), AppError::plain("tres")})
                  .into_string(),
              expected);
}

}  // namespace
}  // namespace savrun::account
