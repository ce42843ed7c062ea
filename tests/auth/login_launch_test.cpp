#include "auth/login_events_internal.h"
#include "auth/login_launch.h"
#include "auth/login_launch_internal.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "auth/auth_caches.h"
#include "auth/auth_caches_internal.h"
#include "auth/login_text.h"
#include "auth/logins_internal.h"
#include "core/agy_owner.h"
#include "core/child_env.h"
#include "core/profile_processes.h"
#include "core/profiles.h"
#include "core/refreshed_path.h"
#include "auth/login_fixture.h"
#include "support/error_text.h"
#include "support/run_process.h"
#include "support/scoped_env.h"
#include "support/signed_in.h"
#include "support/temp_dir.h"

namespace savrun::auth {
namespace {

namespace fs = std::filesystem;
using core::AgentKind;
using nlohmann::json;
using namespace std::chrono_literals;

using LoginLaunchTest = LoginProgramsTest;

TEST_F(LoginLaunchTest, PipedSignInRelaysAddressCodeAndLineThenEnds) {
    const auto program = install(
        "claude", {{"steps", {{{"out", "Abre https://auth.example.test/device?c=1). Código: ABCD-1234.\n"}}}}});
    auth_status_cache().overwrite(me_, AgentKind::Claude, AuthStatus{}, std::chrono::steady_clock::now());
    ASSERT_TRUE(start_piped_login(context(AgentKind::Claude), program));
    ASSERT_TRUE(events_->wait_for_event(kLoginDoneEvent, "ok"));

    const auto seen = events_->seen();
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(names_and_texts(seen),
              (std::vector<P>{{"login-url", "https://auth.example.test/device?c=1"},
                              {"login-code", "ABCD-1234"},
                              {"login-output", "Abre https://auth.example.test/device?c=1). Código: ABCD-1234."},
                              {"login-done", "ok"}}));
    EXPECT_EQ(seen[1].payload.dump(), json::parse(R"({"identity":{"userId":")" + me_.user_id +
                                                  R"(","generation":)" + std::to_string(me_.generation) +
                                                  R"(},"loginId":"intento-1","agent":"claude","text":"ABCD-1234"})")
                                          .dump());
    EXPECT_FALSE(events_->cached_at_done());
    EXPECT_FALSE(registered(AgentKind::Claude));

    const auto start = records("claude").at(0);
    EXPECT_EQ(start["args"], json({"auth", "login", "--claudeai"}));
    EXPECT_EQ(start["env"]["CLAUDE_CONFIG_DIR"], core::profile_dir(me_, "claude").value().string());
}

TEST_F(LoginLaunchTest, PayloadKeysKeepTheirOrder) {
    const auto payload = login_event_payload(context(AgentKind::Codex), "x");
    std::vector<std::string> keys;
    for (auto it = payload.begin(); it != payload.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"identity", "loginId", "agent", "text"}));
}

TEST_F(LoginLaunchTest, ExitCodeDecidesTheEnd) {
    const struct {
        int exit;
        const char* done;
    } cases[] = {{0, "ok"}, {1, "error"}};
    for (const auto& c : cases) {
        auto recorder = std::make_shared<Recorder>();
        logins_->events = recorder;
        const auto program = install("codex", {{"steps", {{{"out", "hola\n"}}}}, {"exit", c.exit}});
        ASSERT_TRUE(start_piped_login(context(AgentKind::Codex), program));
        ASSERT_TRUE(recorder->wait_for_event(kLoginDoneEvent, c.done)) << c.exit;
        const auto seen = recorder->seen();
        EXPECT_EQ(seen.back().name, kLoginDoneEvent) << "the end is the last event";
        EXPECT_EQ(records("codex").back()["args"], json({"login", "--device-auth"}));
    }
}

TEST_F(LoginLaunchTest, UnfinishedLinesGoOutAtOnceUnlessTheyMayHoldAnAddress) {
    const auto program = install("muse", {{"steps",
                                           {{{"out", "ok"}},
                                            {{"read_line", true}},
                                            {{"out", "see http://a.test/x"}},
                                            {{"read_line", true}},
                                            {{"out", "\n"}}}}});
    ASSERT_TRUE(start_piped_login(context(AgentKind::Muse), program));
    ASSERT_TRUE(events_->wait_for_event(kLoginOutputEvent, "ok")) << "no line break needed";
    auto input = input_of(AgentKind::Muse);
    ASSERT_TRUE(input);
    ASSERT_TRUE(input->write_all("sigue\n"));
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(events_->seen().size(), 1u) << "an address may still be growing";
    ASSERT_TRUE(input->write_all("sigue\n"));
    ASSERT_TRUE(events_->wait_for_event(kLoginDoneEvent, "ok"));
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(names_and_texts(events_->seen()), (std::vector<P>{{"login-output", "ok"},
                                                                {"login-url", "http://a.test/x"},
                                                                {"login-output", "see http://a.test/x"},
                                                                {"login-done", "ok"}}));
    const auto start = records("muse").at(0);
    EXPECT_EQ(start["args"], json({"login"}));
    EXPECT_EQ(start["cwd"], core::profile_dir(me_, "muse").value().string());
    EXPECT_EQ(records("muse").at(1)["line"], "sigue\n");
}

TEST_F(LoginLaunchTest, AReplacedSignInEndsSilentlyAndLeavesTheNewEntry) {
    const auto program = install("codex", {{"steps", {{{"read_line", true}}, {{"out", "tarde\n"}}}}});
    ASSERT_TRUE(start_piped_login(context(AgentKind::Codex, "viejo"), program));
    // The newer sign-in's entry replaces the old one, whose input goes with
    // it: the old program reads the end of its input and exits 0.
    ASSERT_TRUE(register_login(*logins_, me_, AgentKind::Codex, "nuevo", 0, LoginInput::discard()));
    for (int i = 0; i < 200 && records("codex").size() < 2; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(records("codex").size(), 2u);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(events_->seen().empty());
    std::lock_guard lock(logins_->lock);
    ASSERT_TRUE(logins_->table.contains(AgentKind::Codex));
    EXPECT_EQ(logins_->table[AgentKind::Codex].login_id, "nuevo");
}

TEST_F(LoginLaunchTest, AfterAnAccountSwitchNothingMoreIsSent) {
    const auto program = install("claude", {{"steps", {{{"out", "primero\n"}}, {{"read_line", true}}, {{"out", "despues\n"}}}}});
    ASSERT_TRUE(start_piped_login(context(AgentKind::Claude), program));
    ASSERT_TRUE(events_->wait_for_event(kLoginOutputEvent, "primero"));
    sign_in(savrun::testing::kTestOther);
    EXPECT_TRUE(wait_until_unregistered(AgentKind::Claude)) << "the ended sign-in still leaves the registry";
    std::this_thread::sleep_for(200ms);
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(names_and_texts(events_->seen()), (std::vector<P>{{"login-output", "primero"}}));
}

TEST_F(LoginLaunchTest, RegistrationNeedsTheCurrentAccount) {
    const core::Identity stale{me_.user_id, me_.generation + 1};
    EXPECT_EQ(register_login(*logins_, stale, AgentKind::Codex, "x", 0, LoginInput::discard()).error(),
              savrun::testing::kIdentityChangedText);
    EXPECT_FALSE(registered(AgentKind::Codex));
    EXPECT_FALSE(take_login(logins_->table, AgentKind::Codex));
}

TEST_F(LoginLaunchTest, AnEndedProcessLeavesAnEntryThatStillMatches) {
    ASSERT_TRUE(register_login(*logins_, me_, AgentKind::Codex, "intento-1", 4242, LoginInput::discard()));
    mark_login_process_ended(*logins_, AgentKind::Codex, 4141);
    EXPECT_EQ(logins_->table[AgentKind::Codex].pid, 4242u) << "another process id changes nothing";
    mark_login_process_ended(*logins_, AgentKind::Codex, 4242);
    EXPECT_EQ(logins_->table[AgentKind::Codex].pid, 0u);
    finish_login(context(AgentKind::Codex, "otro"), 4242, true);
    EXPECT_TRUE(registered(AgentKind::Codex)) << "another login id does not match";
    finish_login(context(AgentKind::Codex), 99999, true);
    EXPECT_FALSE(registered(AgentKind::Codex));
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(names_and_texts(events_->seen()), (std::vector<P>{{"login-done", "ok"}}));
}

TEST_F(LoginLaunchTest, APipeDoesNotAnswerCursorQueries) {
    const auto program = install("codex", {{"steps", {{{"out", "\x1b[6n"}}, {{"read_reply", 300}}}}});
    ASSERT_TRUE(start_piped_login(context(AgentKind::Codex), program));
    ASSERT_TRUE(events_->wait_for_event(kLoginDoneEvent, "ok"));
    EXPECT_EQ(records("codex").at(1)["reply"], "");
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(names_and_texts(events_->seen()), (std::vector<P>{{"login-done", "ok"}}));
}

class AgyConsoleTest : public LoginLaunchTest {
protected:
    void SetUp() override {
        LoginLaunchTest::SetUp();
        claim_antigravity();
        ASSERT_TRUE(core::load_agy_owner());
    }
};

TEST_F(AgyConsoleTest, RunsOnATerminalWithOnlyTheChildEnvironment) {
    savrun::testing::ScopedEnv env;
    env.set("SAVRUN_PRUEBA_AJENA", "no").unset("LC_ALL").set("PATH", "/usr/bin:/bin:/nowhere");
    const auto program = install("agy", {{"steps",
                                          {{{"raw", true}},
                                           {{"out", "\x1b[6"}},
                                           {{"sleep_ms", 150}},
                                           {{"out", "n"}},
                                           {{"read_reply", 2000}},
                                           {{"cooked", true}},
                                           {{"stty_size", true}},
                                           {{"read_line", true}}}}});
    auto probe = core::track_process();
    probe->finish(std::nullopt);
    ASSERT_TRUE(start_login_console(context(AgentKind::Antigravity), program));
    ASSERT_TRUE(events_->wait_for_event(kLoginOutputEvent, "50 4000"));
    auto input = input_of(AgentKind::Antigravity);
    ASSERT_TRUE(input);
    {
        std::lock_guard lock(logins_->lock);
        EXPECT_EQ(logins_->table[AgentKind::Antigravity].line_ending, "\r");
    }
    ASSERT_TRUE(input->write_all("ABCD-1234\r"));
    ASSERT_TRUE(events_->wait_for_event(kLoginDoneEvent, "ok"));

    const auto log = records("agy");
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0]["args"], json({"-p", "/usage", "--output-format", "json", "--print-timeout", "180s"}));
    EXPECT_EQ(log[0]["cwd"], fs::canonical(core::system_temp_dir()).string());
    EXPECT_EQ(log[1]["reply"], std::string(kCursorAnswer)) << "answered once, when the query is whole";
    EXPECT_EQ(log[2]["line"], "ABCD-1234\n") << "a typed carriage return is a line end";

    const auto& child_env = log[0]["env"];
    for (const auto& [name, value] : child_env.items()) {
        const bool allowed =
            std::find(core::kAllowedChildVariables.begin(), core::kAllowedChildVariables.end(), name) !=
                core::kAllowedChildVariables.end() ||
            std::find(core::kSelfUpdateSwitches.begin(), core::kSelfUpdateSwitches.end(), name) !=
                core::kSelfUpdateSwitches.end() ||
            name == "SAVRUN_ARBOL";  // the tree mark every account process carries
        EXPECT_TRUE(allowed) << name;
    }
    EXPECT_FALSE(child_env.contains("LC_ALL"));
    EXPECT_EQ(child_env["PATH"], path_value()) << "the refreshed PATH, not the application's";
    for (auto name : core::kSelfUpdateSwitches) EXPECT_EQ(child_env[std::string(name)], "1") << name;

    for (const auto& s : events_->seen()) EXPECT_EQ(s.text().find("6n"), std::string::npos) << s.text();
    auto tracked = core::find_tracked_process(probe->id() + 1);
    ASSERT_TRUE(tracked);
    for (int i = 0; i < 100 && tracked->outcome() == core::TrackedProcess::Outcome::Unfinished; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(tracked->outcome(), core::TrackedProcess::Outcome::Message);
    EXPECT_EQ(tracked->message(), "Falta verificar contención del árbol de agy en este sistema; no acreditar limpieza");
}

TEST_F(AgyConsoleTest, ClosingRefusesTheStart) {
    const auto program = install("agy", json::object());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            core::profile_pids().close();
            auto started = start_login_console(context(AgentKind::Antigravity), program);
            const bool refused = !started && started.error().into_string() == "Savrun se está cerrando";
            std::_Exit(refused && !fs::exists(bin_ / "agy.log") ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// /dev/ptmx hidden behind /dev/null in a mount namespace of the caller's own.
bool hide_terminals() {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("/dev/null", "/dev/ptmx", nullptr, MS_BIND, nullptr) == 0;
}

TEST_F(AgyConsoleTest, AConsoleThatCannotBeOpenedIsSaidSoAndRunsNothing) {
    const pid_t probe = ::fork();
    if (probe == 0) std::_Exit(hide_terminals() ? 0 : 1);
    int status = 0;
    ::waitpid(probe, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) GTEST_SKIP() << "no private mount namespace here";
    const auto program = install("agy", json::object());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (!hide_terminals()) std::_Exit(2);
            auto started = start_login_console(context(AgentKind::Antigravity), program);
            if (started) std::_Exit(3);
            const auto& error = started.error();
            const auto reason = error.params().empty() ? std::string() : error.params().front().second;
            const bool said = error.code() == "LOGIN_CONSOLE_OPEN_FAILED" && !reason.empty() &&
                              error.message() == "No se pudo abrir la consola: " + reason &&
                              error.params() == (base::Params{{"motivo", reason}});
            std::_Exit(said && !fs::exists(bin_ / "agy.log") ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(LoginLaunchTest, VisibleSignInRunsInTheTerminalEmulator) {
    const auto program = install("claude", {{"steps", {{{"out", "no se lee\n"}}}}});
    install("xterm", json::object(), "terminal");
    ASSERT_TRUE(open_visible_login(context(AgentKind::Claude), program));
    {
        std::lock_guard lock(logins_->lock);
        ASSERT_TRUE(logins_->table.contains(AgentKind::Claude));
        EXPECT_EQ(logins_->table[AgentKind::Claude].line_ending, "") << "the user types in the terminal";
    }
    ASSERT_TRUE(events_->wait_for_event(kLoginDoneEvent, "ok"));
    EXPECT_EQ(events_->seen().size(), 1u);
    EXPECT_EQ(records("xterm").at(0)["args"], json({"-e", program.string(), "auth", "login", "--claudeai"}));
    EXPECT_EQ(records("claude").at(0)["env"]["CLAUDE_CONFIG_DIR"], core::profile_dir(me_, "claude").value().string());
}

TEST_F(LoginLaunchTest, WithoutATerminalEmulatorNothingStarts) {
    const auto program = install("claude", json::object());
    core::store_refreshed_path(bin_.path().string());
    EXPECT_FALSE(open_visible_login(context(AgentKind::Claude), program));
    EXPECT_FALSE(registered(AgentKind::Claude));
    EXPECT_FALSE(fs::exists(bin_ / "claude.log"));
}

TEST(LoginArgs, PerAgent) {
    using V = std::vector<std::string>;
    const struct {
        AgentKind agent;
        std::variant<V, std::string> expected;
    } cases[] = {
        {AgentKind::Claude, V{"auth", "login", "--claudeai"}},
        {AgentKind::Codex, V{"login", "--device-auth"}},
        {AgentKind::Muse, V{"login"}},
        {AgentKind::Ollama, "[LOGIN_NOT_REQUIRED] Ollama no necesita sesión"},
        {AgentKind::Qwen, "[LOGIN_ACP_USES_KEY] Este agente no tiene sesión: usa tu API key"},
        {AgentKind::Deepagents, "[LOGIN_ACP_USES_KEY] Este agente no tiene sesión: usa tu API key"},
        {AgentKind::Vibe, "[LOGIN_ACP_USES_KEY] Este agente no tiene sesión: usa tu API key"},
        {AgentKind::Opencode, "[LOGIN_ACP_USES_KEY] Este agente no tiene sesión: usa tu API key"},
    };
    for (const auto& c : cases) {
        auto got = login_args(c.agent);
        if (std::holds_alternative<V>(c.expected)) {
            ASSERT_TRUE(got) << core::agent_name(c.agent);
            EXPECT_EQ(*got, std::get<V>(c.expected));
        } else {
            ASSERT_FALSE(got) << core::agent_name(c.agent);
            EXPECT_EQ(got.error().into_string(), std::get<std::string>(c.expected));
        }
    }
    EXPECT_EQ(login_args(AgentKind::Kimi).error().code(), "AGENTS_PROVIDER_PENDING");
}

}  // namespace
}  // namespace savrun::auth
