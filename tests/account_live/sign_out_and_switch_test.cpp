/*
 * Runs sign-out, switching and forgetting against the backend and checks that the places holding
 * account state agree: the active session, the core identity, the credential slots and the saved
 * list. The last account to sign in is the active one, kept under "current", while an earlier one
 * is parked under "account:" plus its id. read_saved_account_list includes the active account,
 * whereas account_list leaves it out, so the expected sizes differ by one while somebody is signed
 * in.
 */
#include "account/saved_accounts.h"
#include "account/session_slots.h"
#include "core/identity.h"
#include "live_fixture.h"
#include "support/error_text.h"

namespace savrun::account {
namespace {

TEST_F(LiveAccount, SignOutLeavesNobodyAndKeepsTheOtherAccounts) {
    const auto first = signed_in(fresh_email("gabi"));
    const auto second = signed_in(fresh_email("hugo"));
    // Copied before the sign-out, because active() is empty afterwards and the renewal attempt
    // below needs the token.
    const std::string refresh = active()->refresh_token;
    ASSERT_TRUE(account_sign_out());
    EXPECT_FALSE(active());
    EXPECT_FALSE(core::current_account());
    auto status = account_status();
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["user"], nullptr);
    EXPECT_EQ((*status)["identity"], nullptr);
    auto list = read_saved_account_list();
    ASSERT_TRUE(list);
    // Signing out drops the second account from the saved list; the first, parked when the second
    // signed in, remains.
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].id, first);
    EXPECT_FALSE(process().credentials().peek("Savrun.session.local", "current"));
    // The backend was told: the signed-out session cannot be renewed.
    auto renewed = backend().request("POST", "/auth/v1/token?grant_type=refresh_token",
                                     nlohmann::json{{"refresh_token", refresh}});
    EXPECT_EQ(renewed.status, 400);
    (void)second;
}

// Signing out is idempotent: with no session it succeeds and answers JSON null, just as a command
// with nothing to report.
TEST_F(LiveAccount, SigningOutWithNobodySignedInIsFine) {
    auto out = account_sign_out();
    ASSERT_TRUE(out) << out.error().into_string();
    EXPECT_EQ(*out, nullptr);
}

TEST_F(LiveAccount, SwitchingBackAndForth) {
    const auto first = signed_in(fresh_email("ines"), "clave-segura-1", "Inés");
    const auto second = signed_in(fresh_email("juan"));
    auto switched = account_switch(first);
    ASSERT_TRUE(switched) << switched.error().into_string();
    EXPECT_EQ((*switched)["id"], first);
    EXPECT_EQ((*switched)["name"], "Inés");
    EXPECT_EQ(active()->user_id, first);
    EXPECT_EQ(core::current_account()->user_id, first);
    // A switch trades places: the target leaves its parked slot to become the active session, and
    // the account that was active is parked under its own id.
    EXPECT_FALSE(process().credentials().peek("Savrun.session.local", "account:" + first));
    EXPECT_TRUE(process().credentials().peek("Savrun.session.local", "account:" + second));
    auto list = account_list();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0]["id"], second);

    // Switching to the account already active is an error, not a silent success. The bracketed
    // code leads the message text.
    auto again = account_switch(first);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().into_string(), "[ACCOUNT_ALREADY_ACTIVE] La cuenta ya está activa");
    ASSERT_TRUE(account_switch(second));
    EXPECT_EQ(active()->user_id, second);
}

TEST_F(LiveAccount, ASwitchWhoseRefreshTokenWasRevokedKeepsThePreviousAccount) {
    const auto first = signed_in(fresh_email("karla"));
    // Every session of the first account ends on the backend.
    auto ended = backend().request("POST", "/auth/v1/logout?scope=global", std::nullopt, active()->access_token);
    // The logout used the first account's access token, which active() gives only until the second
    // sign-in. Its parked refresh token is therefore already dead when the switch tries it.
    ASSERT_EQ(ended.status, 204);
    const auto second = signed_in(fresh_email("luis"));
    // The whole identity is kept, not just the user id, so the comparison after the failed switch
    // catches a change in its other parts too.
    const auto before = core::current_account().value();

    auto switched = account_switch(first);
    ASSERT_FALSE(switched);
    EXPECT_EQ(switched.error().into_string(), "No se pudo completar la autenticación; vuelve a intentarlo");
    EXPECT_EQ(active()->user_id, second);
    EXPECT_EQ(core::current_account(), before);
    auto list = read_saved_account_list();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 2u) << "the target stays listed";
}

TEST_F(LiveAccount, ForgettingAccounts) {
    const auto first = signed_in(fresh_email("mara"));
    const auto second = signed_in(fresh_email("nico"));
    // The second account is active, so forgetting it is refused; it has to be signed out first.
    auto denied = account_forget(second);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().into_string(), "[ACCOUNT_ACTIVE_FORGET_DENIED] Cierra la sesión activa antes de olvidarla");

    std::string upper = first;
    // toupper is undefined for negative char values, hence the cast to unsigned char before the
    // call.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Ids are matched as written: the same id in capitals is rejected as malformed, not folded to
    // lower case, and switching applies the same rule.
    auto invalid = account_forget(upper);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().into_string(), "[ACCOUNT_INVALID_ID] Identificador de cuenta inválido");
    auto invalid_switch = account_switch(upper);
    ASSERT_FALSE(invalid_switch);
    EXPECT_EQ(invalid_switch.error().into_string(), "[ACCOUNT_INVALID_ID] Identificador de cuenta inválido");

    auto forgotten = account_forget(first);
    ASSERT_TRUE(forgotten) << forgotten.error().into_string();
    EXPECT_FALSE(process().credentials().peek("Savrun.session.local", "account:" + first));
    auto list = account_list();
    ASSERT_TRUE(list);
    // Empty although the second account is still signed in, since account_list names only accounts
    // one could switch to.
    EXPECT_TRUE(list->empty());
    // With the saved entry gone, a well-formed id gets a different error from a malformed one, and
    // the failed switch leaves the active session alone.
    auto missing = account_switch(first);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().into_string(), "[ACCOUNT_SAVED_MISSING] La cuenta guardada falta o está dañada; vuelve a entrar");
    EXPECT_EQ(active()->user_id, second);
}

}  // namespace
}  // namespace savrun::account
