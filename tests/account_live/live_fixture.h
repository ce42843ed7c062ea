// The account commands against the backend stand-in over a real database.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "account/active_session.h"
#include "account/commands.h"
#include "base/encoding.h"
#include "platform/random.h"
#include "support/live_backend.h"

namespace savrun::account {

class LiveAccount : public ::testing::Test {
protected:
    void SetUp() override {
        SAVRUN_REQUIRE_LIVE_BACKEND();
        process().reset();
        backend().set_settings({{"autoconfirm", true},
                                {"disable_signup", false},
                                {"external", {{"google", false}, {"github", false}}},
                                {"otp_interval", 0}});
    }
    void TearDown() override {
        if (process().backend()) process().reset();
    }

    static savrun::testing::LiveProcess& process() { return savrun::testing::LiveProcess::get(); }
    static savrun::testing::LiveBackend& backend() { return *process().backend(); }

    // An address no other test uses.
    static std::string fresh_email(const std::string& who) {
        std::array<std::uint8_t, 4> bytes{};
        (void)platform::fill_random(bytes);
        return who + "-" + base::to_hex(bytes) + "@example.test";
    }

    // A confirmed user signed in through the command; answers its id.
    std::string signed_in(const std::string& email, const std::string& password = "clave-segura-1",
                          const std::string& name = "") {
        const auto id = backend().create_user(email, password, name);
        auto user = account_sign_in(email, password);
        EXPECT_TRUE(user) << user.error();
        return id;
    }

    static std::optional<Session> active() { return lock_active_session().session(); }

    static bool is_hex32(const std::string& text) { return std::regex_match(text, std::regex("[0-9a-f]{32}")); }
};

}  // namespace savrun::account
