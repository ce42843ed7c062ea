// The Claude Code and Codex probes against fake programs speaking their
// formats, and the line session's limits.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/error_text.h"
#include "support/processes.h"
#include "support/signed_in.h"
#include "usage/cli_probes.h"

#include "usage/agent_models.h"

#include "support/recorded.h"
#include "usage/line_session.h"
#include "usage/usage_test_support.h"

namespace savrun::usage {
namespace {

using nlohmann::json;
using Script = std::vector<std::string>;

class CliProbesTest : public savrun::testing::SignedInTest {
protected:
    FakeAgents fakes_;
};

const std::string kClaudeAnswer =
    R"(print {"type":"control_response","response":{"subtype":"success","request_id":"savrun-usage","response":{"subscription_type":"max","rate_limits":{"five_hour":{"utilization":42.5,"resets_at":"2025-06-01T10:00:00Z"},"seven_day_opus":{"utilization":null}}}}})";

TEST_F(CliProbesTest, ClaudeGetsItsArgumentsAndRequestAndAnswersAfterNoise) {
    fakes_.install("claude", {"read", "print not json at all", R"(print {"type":"system","subtype":"init"})",
                              "print   ", kClaudeAnswer});
    auto result = read_claude_usage(fakes_.tools(), me_);
    EXPECT_EQ(result.error, std::nullopt);
    EXPECT_EQ(result.plan, "max");
    EXPECT_FALSE(result.outdated);
    EXPECT_EQ(result.windows, (std::vector{win("five_hour", std::nullopt, 300, 42.5, "2025-06-01T10:00:00Z")}));
    EXPECT_EQ(fakes_.record("claude"),
              (std::vector<std::string>{
                  "arg -p", "arg --input-format", "arg stream-json", "arg --output-format", "arg stream-json",
                  "arg --verbose", "arg --setting-sources", "arg user", "arg --settings",
                  R"(arg {"disableAllHooks":true})", "arg --strict-mcp-config", "arg --no-session-persistence",
                  R"(in {"request":{"subtype":"get_usage"},"request_id":"savrun-usage","type":"control_request"})"}));
}

TEST(ClaudeAnswer, Readings) {
    struct Case {
        const char* answer;
        std::optional<std::string> error;
        bool outdated;
        std::size_t windows;
        std::optional<std::string> plan;
    } cases[] = {
        {R"({"response":{"subtype":"error","error":"Unsupported control request subtype: get_usage v1"}})",
         "Esta versión de Claude Code no informa la cuota: Savrun la está actualizando", true, 0, std::nullopt},
        {R"({"response":{"subtype":"error","error":"boom"}})", "boom", false, 0, std::nullopt},
        {R"({"response":{"subtype":"error","error":""}})", "", false, 0, std::nullopt},
        {R"({"response":{"subtype":"error"}})", "respuesta inválida", false, 0, std::nullopt},
        {R"({"response":{"subtype":"success","response":{"rate_limits_available":false}}})",
         "Sin límites de plan (¿sesión con API key?)", false, 0, std::nullopt},
        {R"({"response":{"subtype":"success","response":{"subscription_type":"pro","rate_limits":{"seven_day":{"utilization":3},"seven_day_sonnet":{"utilization":7.5,"resets_at":5}}}}})",
         std::nullopt, false, 2, "pro"},
    };
    for (const auto& c : cases) {
        auto result = claude_usage_from_answer(json::parse(c.answer));
        EXPECT_EQ(result.error, c.error) << c.answer;
        EXPECT_EQ(result.outdated, c.outdated) << c.answer;
        EXPECT_EQ(result.windows.size(), c.windows) << c.answer;
        EXPECT_EQ(result.plan, c.plan) << c.answer;
    }
    auto last = claude_usage_from_answer(json::parse(cases[5].answer));
    EXPECT_EQ(last.windows[1], win("seven_day_sonnet", "Sonnet", 10080, 7.5, std::nullopt));
}

TEST_F(CliProbesTest, ClaudeMissingFromThePath) {
    auto result = read_claude_usage(fakes_.tools(), me_);
    EXPECT_EQ(result.error, "CLI no instalado");
}

TEST_F(CliProbesTest, CodexGetsInitializedAndTheRateLimitReadEvenAfterAnInitializeError) {
    fakes_.install("codex", {"read", R"(print {"id":1,"error":{"code":-32600,"message":"nope"}})", "read", "read",
                             R"(print {"method":"note","params":{}})", R"(print {"id":"2","result":{}})",
                             R"(print {"id":2.0,"result":{}})",
                             R"(print {"id":2,"result":{"rateLimits":{"planType":"plus","primary":{"usedPercent":12.5,"windowDurationMins":-5,"resetsAt":1767225600},"secondary":{"usedPercent":80,"windowDurationMins":10080,"resetsAt":1767225600.5}}}})"});
    auto result = read_codex_usage(fakes_.tools(), me_);
    EXPECT_EQ(result.error, std::nullopt);
    EXPECT_EQ(result.plan, "plus");
    EXPECT_EQ(result.windows, (std::vector{win("primary", std::nullopt, std::nullopt, 12.5, "1767225600"),
                                           win("secondary", std::nullopt, 10080, 80, std::nullopt)}));
    EXPECT_EQ(fakes_.record("codex"),
              (std::vector<std::string>{
                  "arg app-server",
                  R"(in {"id":1,"method":"initialize","params":{"clientInfo":{"name":"savrun","version":"0.49.0"}}})",
                  R"(in {"method":"initialized"})",
                  R"(in {"id":2,"method":"account/rateLimits/read","params":{"excludeResetCreditDetails":true}})"}));
}

TEST(CodexAnswer, Readings) {
    auto error = codex_usage_from_answer(json::parse(R"({"id":2,"error":{"message":"Token could NOT be refreshed"}})"));
    EXPECT_EQ(error.error, "Token could NOT be refreshed");
    auto negative = codex_usage_from_answer(
        json::parse(R"({"id":2,"result":{"rateLimits":{"primary":{"usedPercent":1,"resetsAt":-7},"secondary":{"usedPercent":"x"}}}})"));
    EXPECT_EQ(negative.windows, (std::vector{win("primary", std::nullopt, std::nullopt, 1, "-7")}));
    auto huge = codex_usage_from_answer(
        json::parse(R"({"result":{"rateLimits":{"primary":{"usedPercent":1,"resetsAt":18446744073709551615}}}})"));
    EXPECT_EQ(huge.windows.at(0).resets_at, std::nullopt);
}

TEST_F(CliProbesTest, CodexMissingIsAReportErrorWithItsCode) {
    auto result = read_codex_usage(fakes_.tools(), me_);
    EXPECT_EQ(result.error, "[USAGE_CLI_NOT_INSTALLED] CLI no instalado");
}

TEST_F(CliProbesTest, ASilentProgramTimesOutAndItsWholeGroupIsKilled) {
    fakes_.install("claude", {"grandchild", "sleep 60000"});
    const auto start = std::chrono::steady_clock::now();
    auto result = read_claude_usage(fakes_.tools(std::chrono::milliseconds(1500)), me_);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.error, "tiempo agotado");
    EXPECT_GE(took, std::chrono::milliseconds(1400));
    EXPECT_LT(took, std::chrono::seconds(10));
    auto record = fakes_.record("claude");
    ASSERT_FALSE(record.empty());
    const std::string last = record.back();
    ASSERT_EQ(last.rfind("grandchild ", 0), 0u) << last;
    const pid_t grandchild = std::stoi(last.substr(11));
    for (int i = 0; i < 50 && !savrun::testing::process_ended(grandchild); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(savrun::testing::process_ended(grandchild));
}

TEST_F(CliProbesTest, OutputThatEndsBeforeTheAnswer) {
    struct Case {
        const char* what;
        Script script;
    } cases[] = {
        {"exits at once", {"exit 0"}},
        {"over 4 MiB", {"flood 4300000", kClaudeAnswer}},
        {"not UTF-8", {"bad-utf8", kClaudeAnswer}},
    };
    for (const auto& c : cases) {
        fakes_.install("claude", c.script);
        const auto start = std::chrono::steady_clock::now();
        auto result = read_claude_usage(fakes_.tools(std::chrono::seconds(20)), me_);
        EXPECT_EQ(result.error, "el CLI terminó sin responder") << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.what;
    }
}

TEST_F(CliProbesTest, AnAnswerJustUnderTheCapIsRead) {
    fakes_.install("claude", {"flood 4000000", kClaudeAnswer});
    auto result = read_claude_usage(fakes_.tools(std::chrono::seconds(20)), me_);
    EXPECT_EQ(result.error, std::nullopt);
    EXPECT_EQ(result.plan, "max");
}

TEST_F(CliProbesTest, AChangeOfAccountDuringTheProbeWins) {
    fakes_.install("claude", {"sleep 800", kClaudeAnswer});
    std::thread switcher([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(core::set_current_account(savrun::testing::kTestOther));
    });
    auto result = read_claude_usage(fakes_.tools(), me_);
    switcher.join();
    EXPECT_EQ(result.error, savrun::testing::kIdentityChangedText);
}

// What Codex 0.177.3 and Claude Code 2.1.353 answer signed out (recorded).
TEST(RecordedAnswers, SignedOutQuotaReadsAsSignedOut) {
    const auto codex = testing::recording(testing::kCodexRecording).at("app-server").at("account/rateLimits/read").at(0);
    EXPECT_EQ(codex_usage_from_answer(codex).error, std::string(kSignedOutUsageText));
    const auto claude = testing::recorded(testing::kClaudeRecording, "get_usage signed out").at("stdout").get<std::string>();
    const auto answer = json::parse(claude.substr(claude.find('\n') + 1));
    auto result = claude_usage_from_answer(answer);
    EXPECT_EQ(result.error, std::string(kNoPlanLimitsText)) << "the answer alone cannot tell; the status probe does";
    EXPECT_EQ(result.plan, std::nullopt);
}

TEST_F(CliProbesTest, ASignedOutClaudeIsToldToSignIn) {
    std::filesystem::copy_file(std::filesystem::path(SAVRUN_TEST_BIN_DIR) / "fake_claude", fakes_.bin() / "claude");
    std::ofstream(fakes_.bin() / "claude.json") << R"({"signed_out":true})";
    auto result = read_claude_usage(fakes_.tools(), me_);
    EXPECT_EQ(result.error, std::string(kSignedOutUsageText));
}

// fake_codex speaks the recorded app-server exchange: the model list and
// the signed-out quota arrive well within the probes' 30 s.
TEST_F(CliProbesTest, CodexAppServerFakeAnswersModelsAndQuota) {
    std::filesystem::copy_file(std::filesystem::path(SAVRUN_TEST_BIN_DIR) / "fake_codex", fakes_.bin() / "codex");
    const auto start = std::chrono::steady_clock::now();
    auto models = ask_codex_app_server(fakes_.tools(), me_, R"({"id":2,"method":"model/list","params":{}})");
    ASSERT_TRUE(models) << models.error();
    const auto entries = codex_models_from_answer(*models);
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0].desc, "El predeterminado de Codex (gpt-6.3-astra)");
    EXPECT_EQ(entries[1], (ModelEntry{"gpt-6.3-astra", "GPT-6.3-Astra", ""}));
    auto usage = read_codex_usage(fakes_.tools(), me_);
    EXPECT_EQ(usage.error, std::string(kSignedOutUsageText));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace savrun::usage
