// The agent installer end to end with a fake npm linked into a PATH folder of
// the test (scripted through "npm.json" there, its starts recorded in
// "npm.log"), the events caught by a recording sink.
#include "setup/commands.h"
#include "setup/install_cli.h"
#include "setup/install_cli_internal.h"

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "core/refreshed_path.h"
#include "setup/agent_cli.h"
#include "support/error_text.h"
#include "support/recorded.h"
#include "support/processes.h"
#include "support/run_process.h"
#include "support/signed_in.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"

namespace savrun::setup {
namespace {

using core::AgentKind;
using nlohmann::json;
using namespace std::chrono_literals;

class RecordingInstallSink : public core::InstallEventSink {
public:
    Result<void> emit(std::string_view name, const nlohmann::ordered_json& payload) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(name), payload.dump());
        changed_.notify_all();
        return {};
    }
    // Every event once an "install-done" came, or what came within `limit`.
    std::vector<std::pair<std::string, std::string>> until_done(std::chrono::milliseconds limit = 20s) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] {
            for (const auto& [name, _] : events_)
                if (name == core::kInstallDoneEvent) return true;
            return false;
        });
        return events_;
    }
    std::vector<std::pair<std::string, std::string>> seen() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, std::string>> events_;
};

class InstallCliTest : public testing::SignedInTest {
protected:
    void SetUp() override {
        SignedInTest::SetUp();
        saved_path_ = core::refreshed_path();
        std::filesystem::create_symlink(testing::fake_binary("npm"), bin_.path() / "npm");
        core::store_refreshed_path(bin_.path().string() + ":/usr/bin:/bin");
        installs_.events = events_;
    }
    void TearDown() override {
        core::store_refreshed_path(saved_path_.value_or(""));
        SignedInTest::TearDown();
    }

    void script(const json& value) { std::ofstream(bin_.path() / "npm.json") << value.dump(); }
    std::vector<json> npm_starts() const {
        std::vector<json> starts;
        std::ifstream in(bin_.path() / "npm.log");
        // The question whether the registry answers comes first; it is not an install.
        for (std::string line; std::getline(in, line);)
            if (auto args = json::parse(line); args.at(0) != "view") starts.push_back(std::move(args));
        return starts;
    }
    std::vector<pid_t> npm_pids() const {
        std::vector<pid_t> pids;
        std::ifstream in(bin_.path() / "npm.pids");
        for (pid_t pid; in >> pid;) pids.push_back(pid);
        return pids;
    }
    std::string event(std::string_view agent, std::string_view text) const {
        return nlohmann::ordered_json{{"identity", {{"userId", me_.user_id}, {"generation", me_.generation}}},
                                      {"agent", agent},
                                      {"text", text}}
            .dump();
    }
    // Waits until the agent's installer has ended (it left the registry).
    void wait_for_installer_end(AgentKind agent) {
        for (int i = 0; i < 400; ++i) {
            if (installs_.running->begin_cli(agent)) {
                installs_.running->end_cli(agent);
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
        FAIL() << "the installer never ended";
    }

    testing::TempHome home_;
    testing::TempDir bin_;
    std::optional<std::string> saved_path_;
    std::shared_ptr<RecordingInstallSink> events_ = std::make_shared<RecordingInstallSink>();
    Installs installs_;
};

TEST_F(InstallCliTest, RefusalsStartNothingAndSendNothing) {
    const std::string pending =
        "[AGENTS_PROVIDER_PENDING] Kimi Code bloqueado: faltan pruebas de ACL, aislamiento de credenciales y "
        "permisos del CLI en Windows. Todavía no se puede usar en Savrun.";
    const std::string npx = "[SETUP_ACP_NO_INSTALL] Qwen Code se ejecuta con npx: solo necesita Node.js instalado\n"
                            "\x1f" R"(params={"agente":"Qwen Code"})";
    const std::string agy = "[SETUP_PLATFORM_UNSUPPORTED] Antigravity no se instala desde Savrun en este sistema\n"
                            "\x1f" R"(params={"agente":"Antigravity"})";
    const std::string ollama = "[SETUP_PLATFORM_UNSUPPORTED] Ollama no se instala desde Savrun en este sistema\n"
                               "\x1f" R"(params={"agente":"Ollama"})";
    const core::Identity stale{me_.user_id, me_.generation + 1};
    const struct {
        AgentKind agent;
        std::optional<core::Identity> identity;
        std::string answer;
    } cases[] = {
        {AgentKind::Kimi, std::nullopt, pending},
        {AgentKind::Qwen, me_, npx},
        {AgentKind::Antigravity, std::nullopt, agy},
        {AgentKind::Ollama, me_, ollama},
        // The identity guard comes first, for every agent.
        {AgentKind::Claude, stale, testing::kIdentityChangedText},
        {AgentKind::Antigravity, stale, testing::kIdentityChangedText},
        {AgentKind::Kimi, stale, testing::kIdentityChangedText},
    };
    for (const auto& c : cases) {
        auto answer = install_cli(installs_, c.agent, c.identity);
        ASSERT_FALSE(answer) << core::agent_name(c.agent);
        EXPECT_EQ(answer.error(), c.answer) << core::agent_name(c.agent);
    }
    ASSERT_TRUE(core::set_current_account(std::nullopt));
    auto signed_out = install_cli(installs_, AgentKind::Claude, std::nullopt);
    ASSERT_FALSE(signed_out);
    EXPECT_EQ(signed_out.error(), testing::kAccountRequiredText);

    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(npm_starts().empty());
    EXPECT_TRUE(events_->seen().empty());
}

TEST_F(InstallCliTest, FailingInstallerSendsItsNonBlankLinesThenErrorAndKeepsThePath) {
    script({{"out", "uno\r\n\r\n  dos  "}, {"exit", 1}});
    const auto path_before = core::refreshed_path();
    auto answer = install_cli(installs_, AgentKind::Claude, me_);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, nullptr);
    const auto seen = events_->until_done();
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                        {"install-output", event("claude", "uno")},
                        {"install-output", event("claude", "  dos  ")},
                        {"install-done", event("claude", "error")}}));
    EXPECT_EQ(npm_starts(), (std::vector<json>{json::array(
                                {"install", "-g", "--prefix", (home_.dir() / ".local").string(),
                                 "@anthropic-ai/claude-code"})}));
    EXPECT_EQ(core::refreshed_path(), path_before);
}

TEST_F(InstallCliTest, SilentSuccessSendsOnlyOkAndThePathFindsTheProgram) {
    auto answer = install_cli(installs_, AgentKind::Codex, std::nullopt);
    ASSERT_TRUE(answer);
    EXPECT_EQ(events_->until_done(), (std::vector<std::pair<std::string, std::string>>{
                                         {"install-done", event("codex", "ok")}}));
    EXPECT_EQ(npm_starts().at(0).back(), "@openai/codex");
    wait_for_installer_end(AgentKind::Codex);
    EXPECT_EQ(find_agent_cli(AgentKind::Codex), home_.dir() / ".local" / "bin" / "codex");
}

// npm 11.19.1's four "npm warn install-scripts" lines of a Claude Code
// install (recorded) stay out of the console; an installer that ends well
// but leaves no program says so and ends in error.
TEST_F(InstallCliTest, TheInstallScriptsWarningIsLeftOutAndAMissingProgramIsAnError) {
    const auto recorded = testing::recorded(testing::kNpmRecording, "install of a package with install scripts");
    script({{"err", recorded.at("stderr")}, {"install", false}});
    ASSERT_TRUE(install_cli(installs_, AgentKind::Claude, me_));
    EXPECT_EQ(events_->until_done(), (std::vector<std::pair<std::string, std::string>>{
                                         {"install-output", event("claude", "added 9 packages in 24s")},
                                         {"install-output", event("claude", "El instalador terminó sin dejar un CLI detectable")},
                                         {"install-done", event("claude", "error")}}));
}

// npm says nothing while it works (offline for about 71 s): every 5 s a
// line says it still does.
TEST_F(InstallCliTest, ALongInstallSaysEveryFewSecondsThatNpmStillWorks) {
    script({{"sleep_ms", 5800}});
    ASSERT_TRUE(install_cli(installs_, AgentKind::Codex, me_));
    EXPECT_EQ(events_->until_done(), (std::vector<std::pair<std::string, std::string>>{
                                         {"install-output", event("codex", "npm sigue trabajando (5 s)…")},
                                         {"install-done", event("codex", "ok")}}));
}

// Without a network npm says so at once when asked without retries (the
// fake answers as npm 11.19.1 did): the install ends there, no install runs.
TEST_F(InstallCliTest, WithoutANetworkTheInstallEndsAtOnce) {
    script({{"offline", true}});
    ASSERT_TRUE(install_cli(installs_, AgentKind::Claude, me_));
    EXPECT_EQ(events_->until_done(), (std::vector<std::pair<std::string, std::string>>{
                                         {"install-output", event("claude", "Sin conexión con el registro de npm (EAI_AGAIN)")},
                                         {"install-done", event("claude", "error")}}));
    EXPECT_TRUE(npm_starts().empty());
}

TEST_F(InstallCliTest, ClaudeLandsInTheKnownUserFolder) {
    ASSERT_TRUE(install_cli(installs_, AgentKind::Claude, me_));
    EXPECT_EQ(events_->until_done().back().first, "install-done");
    EXPECT_EQ(find_agent_cli(AgentKind::Claude), home_.dir() / ".local" / "bin" / "claude");
}

TEST_F(InstallCliTest, ASecondRequestWhileItsInstallerRunsStartsNothing) {
    script({{"sleep_ms", 1500}});
    ASSERT_TRUE(install_cli(installs_, AgentKind::Claude, me_));
    auto second = install_cli(installs_, AgentKind::Claude, me_);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, nullptr);
    EXPECT_EQ(events_->until_done(), (std::vector<std::pair<std::string, std::string>>{
                                         {"install-done", event("claude", "ok")}}));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(npm_starts().size(), 1u);
    EXPECT_EQ(events_->seen().size(), 1u);
}

TEST_F(InstallCliTest, PastTheDeadlineTheGroupIsKilledAndTheWindowIsTold) {
    installs_.cli_deadline_seconds = 1;
    script({{"sleep_ms", 60000}, {"grandchild", true}});
    ASSERT_TRUE(install_cli(installs_, AgentKind::Claude, me_));
    EXPECT_EQ(events_->until_done(), (std::vector<std::pair<std::string, std::string>>{
                                         {"install-output", event("claude", "El proceso excedió su plazo de espera")},
                                         {"install-done", event("claude", "error")}}));
    const auto pids = npm_pids();
    ASSERT_EQ(pids.size(), 2u);
    for (auto pid : pids) EXPECT_TRUE(testing::process_ended(pid)) << pid;
}

TEST_F(InstallCliTest, AfterAnAccountSwitchMidInstallNothingIsSent) {
    script({{"sleep_ms", 60000}});
    ASSERT_TRUE(install_cli(installs_, AgentKind::Claude, me_));
    for (int i = 0; i < 200 && npm_pids().empty(); ++i) std::this_thread::sleep_for(25ms);
    ASSERT_FALSE(npm_pids().empty());
    sign_in(testing::kTestOther);
    wait_for_installer_end(AgentKind::Claude);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(events_->seen().empty());
    EXPECT_TRUE(testing::process_ended(npm_pids().front()));
}

TEST_F(InstallCliTest, AMissingNpmEndsLikeAFailedStart) {
    std::filesystem::remove(bin_.path() / "npm");
    // Only the test's folder: the machine's own npm stays out of reach.
    core::store_refreshed_path(bin_.path().string());
    ASSERT_TRUE(install_cli(installs_, AgentKind::Claude, me_));
    EXPECT_EQ(events_->until_done(), (std::vector<std::pair<std::string, std::string>>{
                                         {"install-output", event("claude", "No such file or directory (os error 2)")},
                                         {"install-done", event("claude", "error")}}));
}

TEST_F(InstallCliTest, BuildAgentsRunTheirTaskOnceAtATime) {
    // Muse Code while its flag is set: nothing starts.
    ASSERT_TRUE(installs_.running->begin_muse());
    auto busy = install_cli(installs_, AgentKind::Muse, me_);
    ASSERT_TRUE(busy);
    EXPECT_EQ(*busy, nullptr);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(events_->seen().empty());
    installs_.running->end_muse();

    for (auto [agent, name] : {std::pair{AgentKind::Muse, "Muse Code"}, std::pair{AgentKind::Vibe, "Mistral Vibe"},
                               std::pair{AgentKind::Opencode, "OpenCode"}}) {
        auto fresh = std::make_shared<RecordingInstallSink>();
        installs_.events = fresh;
        ASSERT_TRUE(install_cli(installs_, agent, me_));
        const std::string id(core::agent_name(agent));
        EXPECT_EQ(fresh->until_done(), (std::vector<std::pair<std::string, std::string>>{
                                           {"install-output", event(id, std::string(name) +
                                                                            " no está disponible para este sistema")},
                                           {"install-done", event(id, "error")}}));
    }
    // Each task let its registry entry go when it ended.
    for (int i = 0; i < 100 && installs_.running->muse_installing(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(installs_.running->muse_installing());
    EXPECT_TRUE(installs_.running->begin_build(AgentKind::Vibe));
    EXPECT_TRUE(npm_starts().empty());
}

TEST(InstallReport, PayloadKeysComeInTheirOrder) {
    RecordingInstallSink sink;
    const core::Identity who{"6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b", 7};
    ASSERT_TRUE(report_installer_result(sink, who, AgentKind::Codex, "a\n\n \t\nb\r", true));
    EXPECT_EQ(sink.seen(),
              (std::vector<std::pair<std::string, std::string>>{
                  {"install-output",
                   R"({"identity":{"userId":"6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b","generation":7},"agent":"codex","text":"a"})"},
                  {"install-output",
                   R"({"identity":{"userId":"6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b","generation":7},"agent":"codex","text":"b\r"})"},
                  {"install-done",
                   R"({"identity":{"userId":"6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b","generation":7},"agent":"codex","text":"ok"})"}}));
    auto refused = core::emit_install_event(sink, "install-progress", {who, AgentKind::Codex, "x"});
    EXPECT_FALSE(refused);
    EXPECT_EQ(sink.seen().size(), 3u);
}

// npm 11.19.1 against a loopback registry that refuses (recorded): some
// twenty lines of its stack trace become one line in Spanish.
TEST(NpmFailureReport, TheStackTraceBecomesOneSpanishLine) {
    const auto output = testing::recorded(testing::kNpmRecording, "install from a loopback registry that refuses");
    const auto text = output.at("stdout").get<std::string>() + "\n" + output.at("stderr").get<std::string>();
    EXPECT_GT(base::trimmed_nonblank_lines(text).size(), 15u);
    EXPECT_EQ(npm_failure_report(text), "Sin conexión con el registro de npm (ECONNREFUSED)");
    EXPECT_EQ(npm_failure_report("algo falló\n"), "algo falló\n") << "no npm error line: unchanged";
    EXPECT_EQ(npm_failure_report("aviso previo\nnpm error code E404\nnpm error 404 Not Found - GET x"),
              "aviso previo\nNo se encontró el paquete en el registro de npm");
}

}  // namespace
}  // namespace savrun::setup
