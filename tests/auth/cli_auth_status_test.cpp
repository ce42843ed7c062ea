#include "auth/cli_auth_status.h"

#include <gtest/gtest.h>

namespace savrun::auth {
namespace {

TEST(CliAuthJson, Readings) {
    const std::string sub = std::string(kClaudeSubscriptionMethod);
    const std::vector<std::tuple<const char*, std::string, CliAuthState>> cases = {
        {"the subscription", R"({"loggedIn":true,"authMethod":")" + sub + R"("})", {CliAuthKind::ClaudeSubscription, ""}},
        {"text before and after", R"(aviso {"loggedIn":true,"authMethod":")" + sub + R"("} y más {)",
         {CliAuthKind::ClaudeSubscription, ""}},
        {"another method loses blanks", R"({"loggedIn":true,"authMethod":"api key"})", {CliAuthKind::OtherMethod, "apikey"}},
        {"signed out", R"({"loggedIn":false})", {CliAuthKind::LoggedOut, ""}},
        {"nothing left of the method", R"({"loggedIn":true,"authMethod":"!! ?"})", {}},
        {"a number as method", R"({"loggedIn":true,"authMethod":3})", {}},
        {"loggedIn as text", R"({"loggedIn":"true"})", {}},
        {"no object", "not logged in", {}},
        {"broken JSON", R"({"loggedIn":tru})", {}},
        {"case matters", R"({"loggedIn":true,"authMethod":"Claude.AI"})", {CliAuthKind::OtherMethod, "Claude.AI"}},
    };
    for (const auto& [name, text, state] : cases) EXPECT_EQ(parse_cli_auth_json(text), state) << name;
}

TEST(CliAuthJson, CleanMethod) {
    EXPECT_EQ(clean_auth_method("a b-c.d_e/f"), "ab-c.d_ef");
    EXPECT_EQ(clean_auth_method(std::string(30, '#') + std::string(45, 'x')), std::string(40, 'x'));
    EXPECT_EQ(clean_auth_method("¿?"), std::nullopt);
}

TEST(CliLoginStatus, ExitAndSignedOut) {
    const core::CliOutput signed_out_text{"Not Logged In", "", 1};
    const core::CliOutput signed_out_json{R"( {"loggedIn":false} )", "", 1};
    const core::CliOutput failing{"algo", "", 1};
    EXPECT_TRUE(parse_cli_login_status(signed_out_text, true));
    EXPECT_TRUE(parse_cli_login_status(signed_out_json, true));
    for (const auto* output : {&signed_out_text, &failing}) {
        auto refused = parse_cli_login_status(*output, false);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code(), "AUTH_CLI_FAILED");
        EXPECT_EQ(refused.error().message(), "El CLI terminó con error (código exit code: 1).");
    }
    EXPECT_EQ(parse_cli_login_status({"out", "err", 0}, false).value(), "out\nerr");
}

}  // namespace
}  // namespace savrun::auth
