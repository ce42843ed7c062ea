// The account commands against the backend stand-in over a real database.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "account/accounts.h"
#include "account/active_session.h"
#include "account/commands.h"
#include "base/encoding.h"
#include "platform/random.h"
#include "support/live_backend.h"

namespace savrun::account {

// Gives each test a freshly reset process and a known set of backend settings, then lets it call
// the account commands without naming the account state. The static wrappers pass accounts(),
// which belongs to the one shared LiveProcess, so commands, session lookups and backend requests
// in a test all meet the same state. Each wrapper hides the namespace function of the same name,
// which is why its body calls account:: explicitly; without that prefix the name would resolve to
// the wrapper itself.
class LiveAccount : public ::testing::Test {
protected:
    void SetUp() override {
        // Stays ahead of the first backend() call, which dereferences process().backend() without
        // a check.
        SAVRUN_REQUIRE_LIVE_BACKEND();
        process().reset();
        // The baseline a test may change afterwards: with autoconfirm on, a sign-up signs in at
        // once, and both OAuth providers start switched off.
        backend().set_settings({{"autoconfirm", true},
                                {"disable_signup", false},
                                {"external", {{"google", false}, {"github", false}}},
                                {"otp_interval", 0}});
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when SetUp skipped or failed, so there may be no backend
        // here.
        if (process().backend()) process().reset();
    }

    static savrun::testing::LiveProcess& process() { return savrun::testing::LiveProcess::get(); }
    static savrun::testing::LiveBackend& backend() { return *process().backend(); }

    // An address no other test uses.
    static std::string fresh_email(const std::string& who) {
        // Four bytes become eight hex digits, so "ana" turns into something like "ana-0a1b2c3d"
        // before the domain.
        std::array<std::uint8_t, 4> bytes{};
        (void)platform::fill_random(bytes);
        return who + "-" + base::to_hex(bytes) + "@example.test";
    }

    // A confirmed user signed in through the command; answers its id.
    std::string signed_in(const std::string& email, const std::string& password = "clave-segura-1",
                          const std::string& name = "") {
        // The id comes from creating the user, not from the sign-in. A failed sign-in is only an
        // EXPECT, so the id is still returned and the test goes on.
        const auto id = backend().create_user(email, password, name);
        auto user = account_sign_in(email, password);
        EXPECT_TRUE(user) << user.error().into_string();
        return id;
    }

    static Accounts& accounts() { return process().accounts(); }
    // The lock is a temporary that lasts until the return statement ends; the caller gets its own
    // optional, empty when nobody is signed in.
    static std::optional<Session> active() { return lock_active_session(accounts()).session(); }

    // The commands on this process's account state.
    static Result<Json> account_status() { return account::account_status(accounts()); }
    static Result<Json> account_sign_in(const std::string& email, const std::string& password) {
        return account::account_sign_in(accounts(), email, password);
    }
    static Result<Json> account_sign_up(const std::string& email, const std::string& password,
                                        const std::string& name) {
        return account::account_sign_up(accounts(), email, password, name);
    }
    static Result<Json> account_send_code(const std::string& email) {
        return account::account_send_code(accounts(), email);
    }
    // A plain emailed code passes nullopt as registration; a sign-up waiting for confirmation
    // passes the value that account_sign_up answered.
    static Result<Json> account_verify_code(const std::string& email, const std::string& code,
                                            const std::optional<std::string>& registration) {
        return account::account_verify_code(accounts(), email, code, registration);
    }
    static Result<Json> account_set_password(const std::string& password) {
        return account::account_set_password(accounts(), password);
    }
    static Result<Json> account_sign_out() { return account::account_sign_out(accounts()); }
    static Result<Json> account_list() { return account::account_list(accounts()); }
    static Result<Json> account_switch(const std::string& user_id) {
        return account::account_switch(accounts(), user_id);
    }
    static Result<Json> account_forget(const std::string& user_id) {
        return account::account_forget(accounts(), user_id);
    }
    static Result<Json> account_oauth(const std::string& provider) {
        return account::account_oauth(accounts(), provider);
    }
    static Result<Json> account_cancel_oauth() { return account::account_cancel_oauth(accounts()); }
    static Result<Json> db_request(const DbRequest& request) { return account::db_request(accounts(), request); }
    static Result<Json> db_status() { return account::db_status(accounts()); }

    // regex_match must cover the whole text, so capitals, dashes or a 33rd character fail.
    static bool is_hex32(const std::string& text) { return std::regex_match(text, std::regex("[0-9a-f]{32}")); }
};

}  // namespace savrun::account
