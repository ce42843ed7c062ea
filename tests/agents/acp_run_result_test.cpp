// The run result of a strict ACP turn, from the turn's outcome.
#include <gtest/gtest.h>

#include "agents/acp_run_result.h"

namespace savrun::agents {
namespace {

using std::chrono::steady_clock;

acp::AcpRunOutcome finished(bool ok) {
    acp::AcpRunOutcome outcome;
    outcome.ok = ok;
    outcome.output = "hecho";
    outcome.answer = "- AVANCE: leí el código\nlisto";
    outcome.session_id = "ses-1";
    outcome.stderr_text = "aviso del agente";
    return outcome;
}

TEST(AcpRunResult, TheOutcomeDecidesEachField) {
    struct Case {
        const char* what;
        acp::AcpRunOutcome outcome;
        std::optional<RunFailure> failure;
        std::string stderr_text;
    };
    auto with_error = [](std::string text) {
        auto o = finished(false);
        o.error = std::move(text);
        return o;
    };
    auto with_reason = [](std::string reason) {
        auto o = finished(false);
        o.reason = std::move(reason);
        o.error = "Turno cancelado";
        return o;
    };
    const Case cases[] = {
        {"an ended turn", finished(true), std::nullopt, "aviso del agente"},
        {"a failed turn with its error", with_error("Respuesta ACP con id inesperado"), RunFailure::Error,
         "Respuesta ACP con id inesperado"},
        {"a limit in the error", with_error("429: rate limit exceeded"), RunFailure::Limit, "429: rate limit exceeded"},
        {"a cancel", with_reason("cancelled"), RunFailure::Cancelled, "Turno cancelado"},
        {"the idle limit", with_reason("stalled"), RunFailure::Stalled, "Turno cancelado"},
        {"the deadline", with_reason("timeout"), RunFailure::Timeout, "Turno cancelado"},
    };
    for (const auto& c : cases) {
        const auto result = acp_run_result(c.outcome, steady_clock::now());
        EXPECT_EQ(result.failure, c.failure) << c.what;
        EXPECT_EQ(result.stderr_text, c.stderr_text) << c.what;
        EXPECT_EQ(result.stdout_text, "hecho") << c.what;
        EXPECT_EQ(result.session_id, "ses-1") << c.what;
        EXPECT_EQ(result.progress, std::vector<std::string>{"leí el código"}) << c.what;
        EXPECT_FALSE(result.usage) << c.what;
        EXPECT_TRUE(result.tools_used.empty() && result.steps.empty()) << c.what;
    }
}

TEST(AcpRunResult, AnExitCodeOnlyWhenTheAgentEndedOnItsOwn) {
    auto outcome = finished(true);
    outcome.exit_code = 3;
    EXPECT_FALSE(acp_run_result(outcome, steady_clock::now()).exit_code) << "killed at the end";
    outcome.exited = true;
    EXPECT_EQ(acp_run_result(outcome, steady_clock::now()).exit_code, 3);
    const auto later = acp_run_result(outcome, steady_clock::now() - std::chrono::milliseconds(1500));
    EXPECT_GE(later.duration_ms, 1500u);
    EXPECT_LT(later.duration_ms, 60000u);
}

}  // namespace
}  // namespace savrun::agents
