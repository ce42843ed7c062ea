// The sign-in commands as the window calls them: the start commands' error
// object, a second start of an agent, and typed text through login_input.
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "auth/commands.h"
#include "auth/login_fixture.h"
#include "core/agy_owner.h"
#include "core/atomic_write.h"
#include "core/profile_processes.h"
#include "support/error_text.h"

namespace savrun::auth {
namespace {

namespace fs = std::filesystem;
using core::AgentKind;
using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

// The error object of a refused start, as text; "" when it started.
std::string refusal(const std::expected<void, LoginRefusal>& started) {
    return started ? "" : started.error().payload.dump();
}

std::string payload(std::string_view code, std::string_view reason) {
    nlohmann::ordered_json p = nlohmann::ordered_json::object();
    p["code"] = code;
    p["reason"] = reason;
    p["access"] = nullptr;
    return p.dump();
}

class LoginStartTest : public LoginProgramsTest {
protected:
    void SetUp() override {
        LoginProgramsTest::SetUp();
        // Only what the test put in its folder is installed.
        logins_->tools.find_agent_cli = [dir = bin_.path()](AgentKind agent) -> std::optional<fs::path> {
            const auto program = dir / std::string(core::agent_name(agent));
            if (fs::exists(program)) return program;
            return std::nullopt;
        };
    }

    std::uint32_t pid_of(AgentKind agent) {
        std::lock_guard lock(logins_->lock);
        auto it = logins_->table.find(agent);
        return it == logins_->table.end() ? 0 : it->second.pid;
    }
};

const std::string kInvalidId = payload("LOGIN_INVALID_ID", "[LOGIN_INVALID_ID] Identificador de login inválido");

TEST_F(LoginStartTest, LoginIdIsOneToEightyBytes) {
    std::string three_bytes;
    for (int i = 0; i < 27; ++i) three_bytes += "€";
    const struct {
        std::string id;
        bool accepted;
    } cases[] = {{std::string(80, 'a'), true}, {std::string(81, 'a'), false}, {three_bytes, false}, {"", false}};
    for (const auto& c : cases) {
        // Ollama passes the id check, then is refused for needing no sign-in.
        const auto answer = refusal(start_login(logins_, AgentKind::Ollama, std::nullopt, c.id));
        if (c.accepted) EXPECT_EQ(json::parse(answer)["code"], "LOGIN_NOT_REQUIRED") << c.id.size();
        else EXPECT_EQ(answer, kInvalidId) << c.id.size();
    }
}

TEST_F(LoginStartTest, RefusalsCarryCodeWholeReasonAndAccess) {
    install("ollama", json::object());
    const std::string pending =
        "[AGENTS_PROVIDER_PENDING] Kimi Code bloqueado: faltan pruebas de ACL, aislamiento de credenciales y permisos "
        "del CLI en Windows. Todavía no se puede usar en Savrun.";
    const core::Identity stale{me_.user_id, me_.generation + 1};
    using Start = decltype(&start_login);
    const struct {
        const char* what;
        Start command;
        AgentKind agent;
        std::optional<core::Identity> identity;
        std::string answer;
    } cases[] = {
        {"kimi", start_login, AgentKind::Kimi, stale, payload("AGENTS_PROVIDER_PENDING", pending)},
        {"stale identity", start_login, AgentKind::Claude, stale,
         payload("IDENTITY_CHANGED", savrun::testing::kIdentityChangedText)},
        {"ollama installed", start_login, AgentKind::Ollama, std::nullopt,
         payload("LOGIN_NOT_REQUIRED", "[LOGIN_NOT_REQUIRED] Ollama no necesita sesión")},
        {"ollama, visible", open_login, AgentKind::Ollama, std::nullopt,
         payload("LOGIN_NOT_REQUIRED", "[LOGIN_NOT_REQUIRED] Ollama no necesita sesión")},
        {"qwen", start_login, AgentKind::Qwen, std::nullopt,
         payload("LOGIN_ACP_USES_KEY", "[LOGIN_ACP_USES_KEY] Este agente no tiene sesión: usa tu API key")},
        {"claude missing", start_login, AgentKind::Claude, std::nullopt,
         payload("LOGIN_CLI_NOT_INSTALLED", "[LOGIN_CLI_NOT_INSTALLED] El CLI no está instalado")},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.command(logins_, c.agent, c.identity, "x")), c.answer) << c.what;

    fs::remove(bin_ / "ollama");
    EXPECT_EQ(json::parse(refusal(start_login(logins_, AgentKind::Ollama, std::nullopt, "x")))["code"],
              "LOGIN_NOT_REQUIRED")
        << "the arguments come before the program";
    EXPECT_EQ(json::parse(refusal(open_login(logins_, AgentKind::Ollama, std::nullopt, "x")))["code"],
              "LOGIN_CLI_NOT_INSTALLED")
        << "the program comes first";

    ASSERT_TRUE(core::set_current_account(std::nullopt));
    EXPECT_EQ(refusal(start_login(logins_, AgentKind::Kimi, std::nullopt, "x")), payload("AGENTS_PROVIDER_PENDING", pending))
        << "before any account is looked at";
    EXPECT_EQ(refusal(start_login(logins_, AgentKind::Codex, std::nullopt, "x")),
              payload("ACCOUNT_REQUIRED", savrun::testing::kAccountRequiredText));
    EXPECT_TRUE(logins_->table.empty());
}

TEST_F(LoginStartTest, AntigravityOfAnotherOwnerIsRefusedWithItsDecision) {
    ASSERT_TRUE(core::write_atomic(tmp_.data() / "agy-dueno.json",
                                   std::string("{\"owner\":\"") + savrun::testing::kTestOther + "\"}"));
    ASSERT_TRUE(core::load_agy_owner());
    install("antigravity", json::object());
    const auto answer = json::parse(refusal(start_login(logins_, AgentKind::Antigravity, std::nullopt, "x")));
    EXPECT_EQ(answer["code"], "AGY_OWNER_REQUIRED");
    EXPECT_EQ(answer["access"]["state"], "restricted");
    EXPECT_EQ(answer["access"]["code"], "AGY_OWNER_REQUIRED");
    EXPECT_EQ(answer["access"]["reason"], answer["reason"]);
    EXPECT_FALSE(fs::exists(bin_ / "antigravity.log"));
}

TEST_F(LoginStartTest, WhileClosingNothingStarts) {
    install("claude", json::object());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            core::profile_pids().close();
            const auto answer = refusal(start_login(logins_, AgentKind::Claude, std::nullopt, "x"));
            const bool refused = answer == payload("LOGIN_FAILED", "Savrun se está cerrando");
            std::_Exit(refused && !fs::exists(bin_ / "claude.log") ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(LoginStartTest, ASecondStartStopsTheFirstWhichNeverReportsItsEnd) {
    install("codex", {{"steps", {{{"out", "esperando\n"}}, {{"read_line", true}}, {{"sleep_ms", 30000}}}}});
    ASSERT_EQ(refusal(start_login(logins_, AgentKind::Codex, std::nullopt, "primero")), "");
    ASSERT_TRUE(events_->wait_for_event(kLoginOutputEvent, "esperando"));
    const auto first = pid_of(AgentKind::Codex);
    ASSERT_NE(first, 0u);

    // The next codex reads a script that ends at once.
    savrun::testing::write_file(bin_ / "codex.login.json", json{{"steps", json::array()}}.dump());
    ASSERT_EQ(refusal(start_login(logins_, AgentKind::Codex, std::nullopt, "segundo")), "");
    // Killed before the second started; its waiter reaps it soon after.
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i, std::this_thread::sleep_for(20ms)) gone = ::kill(static_cast<pid_t>(first), 0) != 0;
    EXPECT_TRUE(gone);
    ASSERT_TRUE(events_->wait_for_event(kLoginDoneEvent, "ok"));
    std::this_thread::sleep_for(300ms);
    for (const auto& seen : events_->seen()) {
        if (seen.name == kLoginDoneEvent) EXPECT_EQ(seen.payload["loginId"], "segundo");
    }
}

TEST_F(LoginStartTest, TypedTextReachesTheRunningSignInOnly) {
    install("claude", {{"steps", {{{"out", "pega el código\n"}}, {{"read_line", true}}, {{"read_line", true}}}}});
    ASSERT_EQ(refusal(start_login(logins_, AgentKind::Claude, std::nullopt, "intento-1")), "");
    ASSERT_TRUE(events_->wait_for_event(kLoginOutputEvent, "pega el código"));

    const core::Identity stale{me_.user_id, me_.generation + 1};
    const struct {
        std::optional<core::Identity> identity;
        const char* login_id;
        const char* error;
    } refused[] = {
        {stale, "intento-1", "[IDENTITY_CHANGED] La cuenta cambió; operación invalidada"},
        {std::nullopt, "intento-0", "[LOGIN_ATTEMPT_CHANGED] Login de otra sesión o intento"},
    };
    for (const auto& c : refused)
        EXPECT_EQ(login_input(*logins_, AgentKind::Claude, "x", c.identity, c.login_id).error(), c.error) << c.login_id;

    EXPECT_EQ(login_input(*logins_, AgentKind::Claude, "  ABCD-1234 \n", me_, "intento-1"), ordered_json(nullptr));
    EXPECT_EQ(login_input(*logins_, AgentKind::Claude, " \t", std::nullopt, "intento-1"), ordered_json(nullptr));
    ASSERT_TRUE(events_->wait_for_event(kLoginDoneEvent, "ok"));
    const auto log = records("claude");
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1]["line"], "ABCD-1234\n");
    EXPECT_EQ(log[2]["line"], "\n") << "blanks alone send the line ending";

    EXPECT_EQ(login_input(*logins_, AgentKind::Claude, "x", std::nullopt, "intento-1").error(),
              "[LOGIN_FINISHED] El inicio de sesión ya terminó (o se agotó el tiempo): dale a Reintentar");
}

TEST_F(LoginStartTest, AVisibleSignInTakesNoTypedText) {
    install("claude", {{"steps", {{{"sleep_ms", 30000}}}}});
    install("xterm", json::object(), "terminal");
    ASSERT_EQ(refusal(open_login(logins_, AgentKind::Claude, std::nullopt, "visible")), "");
    EXPECT_EQ(login_input(*logins_, AgentKind::Claude, "ABCD-1234", std::nullopt, "visible").error(),
              "[LOGIN_INPUT_IN_TERMINAL] Escribe el código en la terminal que abriste");
    EXPECT_EQ(cancel_login(*logins_, AgentKind::Claude, std::nullopt, std::nullopt), ordered_json(nullptr));
    EXPECT_FALSE(registered(AgentKind::Claude));
}

}  // namespace
}  // namespace savrun::auth
