// The sign-in status command and its cache, with the fake claude, codex and
// agy programs of tests/fakes linked into a PATH folder of the test.
#include "auth/agent_auth.h"

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "acp/agy_acp.h"
#include "auth/auth_caches_internal.h"
#include "auth/auth_status_internal.h"
#include "support/error_text.h"
#include "support/memory_keyring.h"
#include "support/run_process.h"
#include "support/signed_in.h"
#include "support/temp_dir.h"

namespace savrun::auth {
namespace {

using core::AgentKind;
using nlohmann::json;
using namespace std::chrono_literals;

class AgentAuthTest : public testing::SignedInTest {
protected:
    void SetUp() override {
        SignedInTest::SetUp();
        clear_agent_auth_caches();
        for (const char* name : {"claude", "codex", "agy"})
            std::filesystem::create_symlink(testing::fake_binary(name), bin_.path() / name);
        auth_.tools.find_agent_cli = [bin = bin_.path()](AgentKind kind) -> std::optional<std::filesystem::path> {
            auto path = bin / (kind == AgentKind::Antigravity ? "agy" : std::string(core::agent_name(kind)));
            if (!std::filesystem::exists(path)) return std::nullopt;
            return path;
        };
        auth_.now = [this] { return std::chrono::steady_clock::now() + offset(); };
    }

    std::chrono::steady_clock::duration offset() const { return std::chrono::nanoseconds(offset_ns_.load()); }
    void advance(std::chrono::nanoseconds by) { offset_ns_ += by.count(); }

    void script(const std::string& name, const json& value) {
        std::ofstream(bin_.path() / (name + ".json")) << value.dump();
    }
    std::size_t status_runs(const std::string& name) const {
        std::size_t count = 0;
        std::ifstream in(bin_.path() / (name + ".log"));
        for (std::string line; std::getline(in, line);)
            if (json::parse(line)["mode"] == "status") ++count;
        return count;
    }
    Result<nlohmann::ordered_json> ask(AgentKind agent, std::optional<bool> force = std::nullopt) {
        return agent_auth(auth_, agent, force, me_);
    }
    std::future<Result<nlohmann::ordered_json>> ask_later(AgentKind agent, std::optional<bool> force = std::nullopt) {
        return std::async(std::launch::async, [this, agent, force] { return agent_auth(auth_, agent, force, me_); });
    }
    // Waits until the fake started answering a status question.
    void wait_for_status_run(const std::string& name, std::size_t count = 1) {
        for (int i = 0; i < 400 && status_runs(name) < count; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_GE(status_runs(name), count);
    }

    testing::TempDir bin_;
    std::atomic<std::int64_t> offset_ns_{0};
    AgentAuth auth_;
};

TEST_F(AgentAuthTest, TheAnswerIsTheWholeStatusInItsKeyOrder) {
    auto answer = ask(AgentKind::Claude);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->dump(),
              R"({"agent":"claude","access":{"state":"allowed","code":null,"reason":null},"loggedIn":true,)"
              R"("method":"Suscripción de Claude","subscription":true,"detail":null})");
}

TEST_F(AgentAuthTest, TwoSimultaneousRequestsRunTheProgramOnce) {
    script("claude", {{"status", {{"sleep_ms", 500}}}});
    auto first = ask_later(AgentKind::Claude);
    auto second = ask_later(AgentKind::Claude);
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(status_runs("claude"), 1u);
}

TEST_F(AgentAuthTest, AnAnswerIsReusedForTwentySeconds) {
    ASSERT_TRUE(ask(AgentKind::Claude));
    advance(19900ms);
    ASSERT_TRUE(ask(AgentKind::Claude));
    EXPECT_EQ(status_runs("claude"), 1u);
    advance(100ms);
    ASSERT_TRUE(ask(AgentKind::Claude));
    EXPECT_EQ(status_runs("claude"), 2u);
    // force skips a young answer.
    ASSERT_TRUE(ask(AgentKind::Claude, true));
    EXPECT_EQ(status_runs("claude"), 3u);
    ASSERT_TRUE(ask(AgentKind::Claude, std::nullopt));
    EXPECT_EQ(status_runs("claude"), 3u);
}

TEST_F(AgentAuthTest, AForcedRequestArrivingDuringAProbeTakesItsAnswer) {
    script("claude", {{"status", {{"sleep_ms", 800}}}});
    auto running = ask_later(AgentKind::Claude);
    wait_for_status_run("claude");
    auto forced = ask_later(AgentKind::Claude, true);
    auto a = running.get();
    auto b = forced.get();
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(status_runs("claude"), 1u);
    script("claude", json::object());
    ASSERT_TRUE(ask(AgentKind::Claude, true));
    EXPECT_EQ(status_runs("claude"), 2u);
}

TEST_F(AgentAuthTest, AForgetDuringTheProbeRefusesItsAnswerAndCachesNothing) {
    script("codex", {{"status", {{"sleep_ms", 600}}}});
    auto running = ask_later(AgentKind::Codex);
    wait_for_status_run("codex");
    forget_agent_auth(AgentKind::Codex);
    auto answer = running.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              "[AUTH_STATUS_CHANGED] El estado de sesión cambió durante la consulta; vuelve a comprobarlo.");
    EXPECT_FALSE(auth_status_cache().get(me_, AgentKind::Codex));
    ASSERT_TRUE(ask(AgentKind::Codex));
    EXPECT_EQ(status_runs("codex"), 2u);
}

TEST_F(AgentAuthTest, AnAccountSwitchDuringTheProbeIsIdentityChanged) {
    script("claude", {{"status", {{"sleep_ms", 600}}}});
    auto running = ask_later(AgentKind::Claude);
    wait_for_status_run("claude");
    const auto before = me_;
    sign_in(testing::kTestOther);
    auto answer = running.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), testing::kIdentityChangedText);
    EXPECT_EQ(auth_status_cache().size(), 0u);
    EXPECT_FALSE(auth_status_cache().get(before, AgentKind::Claude));
}

TEST_F(AgentAuthTest, AnExpiredLoginStaysSignedOutUntilForgotten) {
    mark_login_expired(AgentKind::Claude, me_);
    auto marked = ask(AgentKind::Claude);
    ASSERT_TRUE(marked);
    EXPECT_EQ((*marked)["loggedIn"], false);
    EXPECT_EQ((*marked)["detail"], "La sesión guardada venció: vuelve a conectar");
    EXPECT_EQ(status_runs("claude"), 0u);

    // The program still reports its session: the answer keeps the method.
    auto probed = ask(AgentKind::Claude, true);
    ASSERT_TRUE(probed);
    EXPECT_EQ(status_runs("claude"), 1u);
    EXPECT_EQ((*probed)["loggedIn"], false);
    EXPECT_EQ((*probed)["subscription"], nullptr);
    EXPECT_EQ((*probed)["method"], "Suscripción de Claude");
    EXPECT_EQ((*probed)["detail"], "La sesión guardada venció: vuelve a conectar");

    forget_agent_auth(AgentKind::Claude);
    auto fresh = ask(AgentKind::Claude);
    ASSERT_TRUE(fresh);
    EXPECT_EQ((*fresh)["loggedIn"], true);
    EXPECT_EQ((*fresh)["detail"], nullptr);
}

TEST_F(AgentAuthTest, AntigravityRefusedBeforeTheProbeIsNotCachedAndAcpWithoutTokenRunsNothing) {
    auto refused = ask(AgentKind::Antigravity);
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)["access"]["state"], "restricted");
    EXPECT_EQ((*refused)["access"]["code"], "AGY_OWNER_UNCLAIMED");
    EXPECT_EQ((*refused)["detail"], (*refused)["access"]["reason"]);
    EXPECT_EQ((*refused)["loggedIn"], nullptr);
    EXPECT_FALSE(auth_status_cache().get(me_, AgentKind::Antigravity));

    // The ACP route on: every account has its own Antigravity profile.
    std::filesystem::create_directories(tmp_.data() / "agy-acp");
    std::ofstream(tmp_.data() / "agy-acp" / "activo") << "";
    auth_.tools.agy_acp_enabled = acp::agy_acp_enabled;
    auto acp = ask(AgentKind::Antigravity);
    ASSERT_TRUE(acp);
    EXPECT_EQ((*acp)["access"]["state"], "allowed");
    EXPECT_EQ((*acp)["loggedIn"], false);
    EXPECT_EQ(status_runs("agy"), 0u);
}

TEST_F(AgentAuthTest, CandidatesAreRestrictedAndCachedWithoutRunningAnything) {
    auto kimi = ask(AgentKind::Kimi);
    ASSERT_TRUE(kimi);
    const std::string refusal =
        "[AGENTS_PROVIDER_PENDING] Kimi Code bloqueado: faltan pruebas de ACL, aislamiento de credenciales y "
        "permisos del CLI en Windows. Todavía no se puede usar en Savrun.";
    EXPECT_EQ(kimi->dump(), nlohmann::ordered_json({{"agent", "kimi"},
                                                     {"access",
                                                      {{"state", "restricted"},
                                                       {"code", "AGENTS_PROVIDER_PENDING"},
                                                       {"reason", refusal}}},
                                                     {"loggedIn", nullptr},
                                                     {"method", nullptr},
                                                     {"subscription", nullptr},
                                                     {"detail", refusal}})
                                .dump());
    EXPECT_TRUE(auth_status_cache().get(me_, AgentKind::Kimi));
}

TEST_F(AgentAuthTest, StaleIdentityAndNobodySignedIn) {
    auto stale = agent_auth(auth_, AgentKind::Claude, false, core::Identity{me_.user_id, me_.generation + 1});
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error(), testing::kIdentityChangedText);
    ASSERT_TRUE(core::set_current_account(std::nullopt));
    auto nobody = agent_auth(auth_, AgentKind::Claude, false, std::nullopt);
    ASSERT_FALSE(nobody);
    EXPECT_EQ(nobody.error(), testing::kAccountRequiredText);
    EXPECT_EQ(status_runs("claude"), 0u);
}

TEST(AuthDetailMessage, ReadsTheMessageOfAnErrorTextOnly) {
    EXPECT_EQ(auth_detail_message("[AGY_STATUS_UNRECOGNIZED] Antigravity no devolvió un estado de sesión "
                                  "reconocible; vuelve a comprobarlo."),
              "Antigravity no devolvió un estado de sesión reconocible; vuelve a comprobarlo.");
    EXPECT_EQ(auth_detail_message("[AUTH_CLI_FAILED] falló\n\x1f" R"(params={"estado":"exit code: 1"})"), "falló");
    EXPECT_EQ(auth_detail_message("sin cabecera\n\x1fparams=x"), "sin cabecera");
    EXPECT_EQ(auth_detail_message("[] vacío"), "[] vacío");
    EXPECT_EQ(auth_detail_message("[Codigo] minúscula"), "[Codigo] minúscula");
}

}  // namespace
}  // namespace savrun::auth
