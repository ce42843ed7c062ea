/*
 * Covers the ways into an account (password, sign-up with and without confirmation, emailed code)
 * and what account_status reports before and after. Each test uses fresh addresses and reads the
 * outcome both from the command's JSON and from the state it leaves: the active session, the core
 * identity and the credential slots. Mailed codes are read back from the backend, so the
 * confirmation flows run from request to verification.
 */
#include "account/saved_accounts.h"
#include "account/session_slots.h"
#include "core/identity.h"
#include "live_fixture.h"
#include "support/error_text.h"

namespace savrun::account {
namespace {

TEST_F(LiveAccount, StatusWithoutASession) {
    auto status = account_status();
    ASSERT_TRUE(status) << status.error().into_string();
    EXPECT_EQ((*status)["configured"], true);
    // Nobody signed in is a successful status with null user and identity; the device is described
    // all the same.
    EXPECT_EQ((*status)["user"], nullptr);
    EXPECT_EQ((*status)["principal"], false);
    EXPECT_EQ((*status)["identity"], nullptr);
    const auto& device = (*status)["device"];
    EXPECT_TRUE(is_hex32(device["id"].get<std::string>())) << device.dump();
    EXPECT_TRUE(device["name"].is_string());
    // Collects the keys in iteration order, which is part of what is checked. Sorted by name they
    // would run configured, device, identity, principal, user, so the expected list holds only if
    // Json keeps insertion order.
    std::vector<std::string> keys;
    for (const auto& [key, value] : status->items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"configured", "user", "device", "principal", "identity"}));
    EXPECT_FALSE(core::current_account());
}

TEST_F(LiveAccount, TwoStatusCallsWithOneSessionKeepOneGeneration) {
    const auto email = fresh_email("ana");
    const auto id = signed_in(email, "clave-segura-1", "Ana Ruiz");
    auto first = account_status();
    auto second = account_status();
    ASSERT_TRUE(first && second);
    // Comparing the dumped text also pins the order of the keys, which comparing parsed values
    // might not.
    EXPECT_EQ((*first)["user"].dump(),
              Json({{"id", id}, {"email", email}, {"name", "Ana Ruiz"}}).dump());
    // Asking for the status must not produce a new identity: both answers carry an equal one as
    // long as the session is the same.
    EXPECT_EQ((*first)["identity"], (*second)["identity"]);
    EXPECT_EQ((*first)["identity"]["userId"], id);
    EXPECT_EQ((*first)["device"], (*second)["device"]);
}

TEST_F(LiveAccount, PasswordSignInAnswersTheUserOrTheServicesRefusal) {
    const auto email = fresh_email("beto");
    const auto id = backend().create_user(email, "clave-segura-1", "Beto");
    // The wrong password goes first, so the empty active() below proves that a refusal installs
    // nothing.
    auto wrong = account_sign_in(email, "otra-clave");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().into_string(), "Correo o contraseña incorrectos");
    EXPECT_FALSE(active());

    // Blanks around the address are trimmed before it is used; the answer shows the plain email.
    auto user = account_sign_in("  " + email + " ", "clave-segura-1");
    ASSERT_TRUE(user) << user.error().into_string();
    EXPECT_EQ(user->dump(), Json({{"id", id}, {"email", email}, {"name", "Beto"}}).dump());
    EXPECT_EQ(core::current_account()->user_id, id);
}

TEST_F(LiveAccount, ASecondAccountParksTheFirstAndBothAreListed) {
    const auto first = signed_in(fresh_email("primera"));
    const auto second = signed_in(fresh_email("segunda"));
    EXPECT_EQ(active()->user_id, second);
    // The second sign-in does not discard the first session but moves it to the slot named after
    // its id.
    EXPECT_TRUE(process().credentials().peek("Savrun.session.local", "account:" + first));
    auto list = read_saved_account_list();
    ASSERT_TRUE(list) << list.error().into_string();
    ASSERT_EQ(list->size(), 2u);
    // The saved list keeps the order of the sign-ins, with the active account last here.
    EXPECT_EQ((*list)[0].id, first);
    EXPECT_EQ((*list)[1].id, second);
    auto switchable = account_list();
    ASSERT_TRUE(switchable) << switchable.error().into_string();
    ASSERT_EQ(switchable->size(), 1u);
    EXPECT_EQ((*switchable)[0]["id"], first);
}

TEST_F(LiveAccount, ASignUpNeedingConfirmationSetsTheChosenPasswordOnVerification) {
    // Overrides the fixture's autoconfirm, so the sign-up ends with a mailed code instead of a
    // session.
    backend().set_settings({{"autoconfirm", false}});
    const auto email = fresh_email("carla");
    // The blank before the address and those around the name are there to be trimmed: the mail is
    // looked up under the plain address and the name comes back as "Carla".
    auto signed_up = account_sign_up(" " + email, "mi-clave-elegida", " Carla ");
    ASSERT_TRUE(signed_up) << signed_up.error().into_string();
    EXPECT_EQ((*signed_up)["user"], nullptr);
    EXPECT_EQ((*signed_up)["needsConfirmation"], true);
    // Ties the later code to this sign-up. account_verify_code takes no password, so this value is
    // its only link to the one chosen here.
    const std::string registration = (*signed_up)["registration"];
    EXPECT_TRUE(is_hex32(registration)) << registration;
    EXPECT_FALSE(active()) << "nothing installed before the confirmation";

    auto codes = backend().mailed_codes(email);
    // Fatal on purpose, since codes[0] is read next and would be out of range on an empty list.
    ASSERT_EQ(codes.size(), 1u);
    ASSERT_EQ(codes[0].size(), 6u);
    // Typed with a blank in the middle and a line break at the end.
    const std::string typed = codes[0].substr(0, 3) + " " + codes[0].substr(3) + "\n";
    // A code such as 123456 arrives as "123 456" plus a line break and is still accepted, so
    // whitespace inside and after it is dropped.
    auto user = account_verify_code(email, typed, registration);
    ASSERT_TRUE(user) << user.error().into_string();
    EXPECT_EQ((*user)["email"], email);
    EXPECT_EQ((*user)["name"], "Carla");
    auto status = account_status();
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["user"]["email"], email);

    // The chosen password now works on its own.
    ASSERT_TRUE(account_sign_out());
    // Signing in by password after a sign-out shows that verification really set the chosen
    // password and did not merely open a session.
    auto again = account_sign_in(email, "mi-clave-elegida");
    EXPECT_TRUE(again) << again.error().into_string();
}

TEST_F(LiveAccount, ASignUpWithoutConfirmationSignsInAtOnce) {
    const auto email = fresh_email("dani");
    auto signed_up = account_sign_up(email, "clave-segura-1", "Dani");
    ASSERT_TRUE(signed_up) << signed_up.error().into_string();
    // The fixture has autoconfirm on, so there is nothing to confirm: no registration value, and
    // the user is in the answer at once.
    EXPECT_EQ((*signed_up)["needsConfirmation"], false);
    EXPECT_EQ((*signed_up)["registration"], nullptr);
    EXPECT_EQ((*signed_up)["user"]["email"], email);
    EXPECT_EQ(active()->email, email);
    // A second sign-up with a known address is an error that points to signing in, even with the
    // same password.
    auto twice = account_sign_up(email, "clave-segura-1", "Dani");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().into_string(), "Ese correo ya tiene cuenta: entra con tu contraseña o con un código");
}

TEST_F(LiveAccount, AnEmailedCodeSignsInAndCreatesTheAccount) {
    const auto email = fresh_email("elena");
    auto sent = account_send_code(email);
    ASSERT_TRUE(sent) << sent.error().into_string();
    EXPECT_EQ(*sent, nullptr);
    auto codes = backend().mailed_codes(email);
    ASSERT_EQ(codes.size(), 1u);
    // Picks a code certain to be wrong: "000000", unless that is the one mailed, in which case
    // "111111".
    auto wrong = account_verify_code(email, "000000" == codes[0] ? "111111" : "000000", std::nullopt);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().into_string(), "El código no es válido o ya venció; pide otro");
    // The failed attempt did not use up the mailed code. No account was created beforehand, so
    // this verification creates it as well.
    auto user = account_verify_code(email, codes[0], std::nullopt);
    ASSERT_TRUE(user) << user.error().into_string();
    EXPECT_EQ(core::current_account()->user_id, (*user)["id"]);
}

TEST_F(LiveAccount, SetPasswordNeedsASessionAndChangesThePassword) {
    auto nobody = account_set_password("nueva-clave-9");
    ASSERT_FALSE(nobody);
    EXPECT_EQ(nobody.error().into_string(), core::account_required_text());

    const auto email = fresh_email("fer");
    signed_in(email);
    ASSERT_TRUE(account_set_password("nueva-clave-9"));
    // Signing out first makes the two attempts below start without a session, so they depend on
    // the passwords alone.
    ASSERT_TRUE(account_sign_out());
    EXPECT_FALSE(account_sign_in(email, "clave-segura-1"));
    EXPECT_TRUE(account_sign_in(email, "nueva-clave-9"));
}

}  // namespace
}  // namespace savrun::account
