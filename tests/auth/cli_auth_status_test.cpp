#include "auth/cli_auth_status.h"
#include "auth/cli_auth_status_internal.h"
#include "support/recorded.h"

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
        EXPECT_EQ(refused.error().message(), "El CLI terminó con error (código 1).");
        EXPECT_EQ(refused.error().params().back(), (std::pair<std::string, std::string>{"estado", "1"}));
    }
    EXPECT_EQ(parse_cli_login_status({"out", "err", 0}, false).value(), "out\nerr");
}

// What the real programs print signed out (recorded), read as signed out
// whatever their exit code.
TEST(CliLoginStatus, TheRecordedSignedOutAnswersAreSignedOut) {
    struct Case {
        std::string_view file, key;
        CliAuthKind kind;  // of the JSON reading; Unrecognized for plain text
    } cases[] = {
        {testing::kClaudeRecording, "auth status signed out", CliAuthKind::LoggedOut},
        {testing::kCodexRecording, "login status signed out", CliAuthKind::Unrecognized},
    };
    for (const auto& c : cases) {
        const auto output = testing::recorded_cli_output(c.file, c.key);
        EXPECT_EQ(output.status, 1u) << c.key;
        auto text = parse_cli_login_status(output, true);
        ASSERT_TRUE(text) << c.key << ": " << text.error();
        EXPECT_EQ(parse_cli_auth_json(*text).kind, c.kind) << c.key;
        EXPECT_FALSE(parse_cli_login_status(output, false)) << c.key;
    }
}

}  // namespace
}  // namespace savrun::auth
