// `agent_usage` end to end below the shell: fixed answers, the probes behind
// it, Antigravity's route and owner rules, and the expired sign-in mark.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "auth/auth.h"
#include "auth/auth_caches_internal.h"
#include "core/agy_owner.h"
#include "core/atomic_write.h"
#include "support/error_text.h"
#include "support/http_responder.h"
#include "support/signed_in.h"
#include "usage/agent_usage_internal.h"
#include "usage/commands.h"
#include "usage/usage_test_support.h"

namespace savrun::usage {
namespace {

using core::AgentKind;
using savrun::testing::HttpResponder;
using savrun::testing::RecordedRequest;
using savrun::testing::ScriptedReply;
using savrun::testing::kTestUser;
namespace fs = std::filesystem;

class AgentUsageTest : public savrun::testing::SignedInTest {
protected:
    void SetUp() override {
        SignedInTest::SetUp();
        auth::clear_agent_auth_caches();
        usage_.probe_tools = fakes_.tools();
        // The stand-in answers for all three endpoints over plain HTTP.
        usage_.agy_endpoints.token_url = server_.base_url() + "/token";
        usage_.agy_endpoints.daily_base = server_.base_url() + "/daily";
        usage_.agy_endpoints.production_base = server_.base_url() + "/prod";
    }
    void TearDown() override {
        auth::clear_agent_auth_caches();
        SignedInTest::TearDown();
    }

    void acp_route_on() {
        fs::create_directories(tmp_.data() / "agy-acp");
        ASSERT_TRUE(core::write_atomic(tmp_.data() / "agy-acp" / "activo", ""));
        const fs::path dir = tmp_.data() / "agy-acp" / "perfiles" / kTestUser / "antigravity-acp";
        fs::create_directories(dir);
        ASSERT_TRUE(core::write_atomic(dir / "acp_token.json",
                                       R"({"client_id":"c","client_secret":"s","refresh_token":"r"})"));
    }

    Result<nlohmann::ordered_json> ask(AgentKind agent, std::optional<core::Identity> identity = std::nullopt) {
        return agent_usage(usage_, agent, identity);
    }

    FakeAgents fakes_;
    HttpResponder server_;
    AgentUsage usage_;
};

TEST_F(AgentUsageTest, FixedAnswers) {
    auto ollama = ask(AgentKind::Ollama, me_);
    ASSERT_TRUE(ollama);
    EXPECT_EQ(ollama->dump(),
              R"({"agent":"ollama","plan":"local","windows":[],"error":null,"sessionExpired":false,"outdated":false,"quotaUnavailable":false})");
    for (auto agent : {AgentKind::Qwen, AgentKind::Deepagents, AgentKind::Vibe, AgentKind::Opencode}) {
        auto report = ask(agent);
        ASSERT_TRUE(report);
        EXPECT_EQ((*report)["plan"], "API propia");
        EXPECT_EQ((*report)["agent"], std::string(core::agent_name(agent)));
        EXPECT_EQ((*report)["quotaUnavailable"], false);
    }
    auto muse = ask(AgentKind::Muse);
    ASSERT_TRUE(muse);
    EXPECT_EQ(muse->dump(),
              R"({"agent":"muse","plan":"Cuenta de Meta","windows":[],"error":null,"sessionExpired":false,"outdated":false,"quotaUnavailable":true})");
    for (auto agent : {AgentKind::Kimi, AgentKind::Grok}) {
        auto refused = ask(agent);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(),
                  "[USAGE_UNSUPPORTED] Este proveedor no tiene una consulta de cuota verificada en Savrun");
    }
}

TEST_F(AgentUsageTest, AccountChecks) {
    auto other = me_;
    other.generation += 1;
    EXPECT_EQ(ask(AgentKind::Ollama, other).error(), savrun::testing::kIdentityChangedText);
    ASSERT_TRUE(core::set_current_account(std::nullopt));
    EXPECT_EQ(ask(AgentKind::Ollama).error(), savrun::testing::kAccountRequiredText);
}

TEST_F(AgentUsageTest, ClaudeReportCarriesTheProbe) {
    fakes_.install("claude",
                   {R"(print {"type":"control_response","response":{"subtype":"success","response":{"subscription_type":"max","rate_limits":{"five_hour":{"utilization":42.5,"resets_at":"2025-06-01T10:00:00Z"}}}}})"});
    auto report = ask(AgentKind::Claude);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->dump(),
              R"({"agent":"claude","plan":"max","windows":[{"id":"five_hour","scope":null,"windowMins":300,"usedPercent":42.5,"resetsAt":"2025-06-01T10:00:00Z"}],"error":null,"sessionExpired":false,"outdated":false,"quotaUnavailable":false})");
}

TEST_F(AgentUsageTest, AnExpiredCodexSignInIsMarkedAndTheTextKept) {
    fakes_.install("codex", {"read", R"(print {"id":1,"result":{}})", "read", "read",
                             R"(print {"id":2,"error":{"code":-32000,"message":"Token could NOT be refreshed"}})"});
    auto report = ask(AgentKind::Codex);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ((*report)["error"], "Token could NOT be refreshed");
    EXPECT_EQ((*report)["sessionExpired"], true);
    EXPECT_TRUE(auth::expired_logins().contains(me_, AgentKind::Codex));
    auto status = auth::auth_status_cache().get(me_, AgentKind::Codex);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status.logged_in, false);
    EXPECT_EQ(status->status.detail, "La sesión guardada venció: vuelve a conectar");
}

// Codex 0.177.3 signed out refuses the rate-limit read (recorded, replayed by
// fake_codex): the card says to sign in, in the usual time, and a program
// that was never signed in is no expired sign-in.
TEST_F(AgentUsageTest, ASignedOutCodexIsToldToSignIn) {
    fakes_.install_replaying("codex");
    const auto start = std::chrono::steady_clock::now();
    auto report = ask(AgentKind::Codex);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ((*report)["error"], std::string(kSignedOutUsageText));
    EXPECT_EQ((*report)["sessionExpired"], false);
    EXPECT_EQ((*report)["windows"], nlohmann::json::array());
    EXPECT_FALSE(auth::expired_logins().contains(me_, AgentKind::Codex));
    EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(AgentUsageTest, ASuspendedQueryIsNoExpiredSignIn) {
    usage_.probe_tools.query_command = [](const fs::path&, const std::optional<core::Identity>&) -> Result<core::Command> {
        return std::unexpected(base::AppError("AGENTS_QUERY_SUSPENDED", "Consulta automática suspendida: please sign in again"));
    };
    fakes_.install("codex", {});
    auto report = ask(AgentKind::Codex);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ((*report)["error"], "[AGENTS_QUERY_SUSPENDED] Consulta automática suspendida: please sign in again");
    EXPECT_EQ((*report)["sessionExpired"], true) << "the words decide, not the code";
}

TEST(ExpiredSignIn, Signs) {
    for (const char* text : {"HTTP 401 Unauthorized", "Please SIGN IN AGAIN", "try signing in again",
                             "Token could NOT be refreshed", "Token has expired", "type: AUTHENTICATION_ERROR"})
        EXPECT_TRUE(shows_expired_login(text)) << text;
    for (const char* text : {"[AGENTS_QUERY_SUSPENDED] Consulta automática suspendida", "tiempo agotado", "401",
                             "CLI no instalado"})
        EXPECT_FALSE(shows_expired_login(text)) << text;
}

TEST_F(AgentUsageTest, AChangeOfAccountWhileAProbeRunsFailsTheCommand) {
    fakes_.install("claude", {"sleep 800", R"(print {"type":"control_response","response":{"subtype":"success","response":{}}})"});
    std::thread switcher([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(core::set_current_account(savrun::testing::kTestOther));
    });
    auto report = ask(AgentKind::Claude, me_);
    switcher.join();
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error(), savrun::testing::kIdentityChangedText);
}

TEST_F(AgentUsageTest, AntigravityOutsideItsAcpServerAsksNothing) {
    claim_antigravity();
    auto report = ask(AgentKind::Antigravity);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ((*report)["error"],
              "La cuota automática de Antigravity no está disponible de forma segura: la consulta podría iniciar "
              "autenticación. Savrun no la ejecuta. El saldo y el reinicio son desconocidos; esto no indica cuota "
              "agotada ni sesión vencida.");
    EXPECT_EQ((*report)["quotaUnavailable"], true);
    EXPECT_EQ((*report)["sessionExpired"], false);
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(AgentUsageTest, AntigravityRefusedByItsOwnerRule) {
    ASSERT_TRUE(core::write_atomic(tmp_.data() / "agy-dueno.json",
                                   std::string("{\"owner\":\"") + savrun::testing::kTestOther + "\"}"));
    auto refused = ask(AgentKind::Antigravity);
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().code().empty());
    EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(AgentUsageTest, AntigravityThroughItsAcpServerReadsTheQuotaService) {
    acp_route_on();
    server_.set_handler([](const RecordedRequest& request) {
        if (request.path == "/token") return ScriptedReply::json(200, R"({"access_token":"a"})");
        if (request.path == "/daily/v1internal:retrieveUserQuotaSummary")
            return ScriptedReply::json(200, R"({"buckets":[{"bucketId":"gemini-x","remainingFraction":0.75,"window":"5h"}]})");
        return ScriptedReply(404);
    });
    auto report = ask(AgentKind::Antigravity);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->dump(),
              R"({"agent":"antigravity","plan":null,"windows":[{"id":"gemini-x","scope":"Gemini Models","windowMins":300,"usedPercent":25.0,"resetsAt":null}],"error":null,"sessionExpired":false,"outdated":false,"quotaUnavailable":false})");
    // Within 180 s the cache answers.
    const auto sent = server_.request_count();
    ASSERT_TRUE(ask(AgentKind::Antigravity));
    EXPECT_EQ(server_.request_count(), sent);
}

TEST_F(AgentUsageTest, AntigravityOwnerChangeDuringTheReadFailsTheCommand) {
    acp_route_on();
    server_.set_handler([](const RecordedRequest&) {
        core::raise_agy_owner_generation();
        return ScriptedReply::json(400, "{}");
    });
    auto report = ask(AgentKind::Antigravity);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error(), "[AGY_OWNER_CHANGED] Resultado anterior al cambio de cuenta de Antigravity");
}

TEST_F(AgentUsageTest, ARejectedAntigravitySessionIsAReportError) {
    acp_route_on();
    server_.set_handler([](const RecordedRequest&) { return ScriptedReply::json(401, "{}"); });
    auto report = ask(AgentKind::Antigravity);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ((*report)["error"], "[AGY_QUOTA_SESSION_REJECTED] Google rechazó la sesión de Antigravity: vuelve a conectarla");
    EXPECT_EQ((*report)["quotaUnavailable"], false);
}

}  // namespace
}  // namespace savrun::usage
