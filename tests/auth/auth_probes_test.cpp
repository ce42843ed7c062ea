// Each agent's sign-in probe, against the fake claude, codex and agy
// programs of tests/fakes (scripted through "<name>.json" beside their links)
// and the account's files and keys.
#include "auth/auth_probes.h"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "auth/auth_caches.h"
#include "auth/auth_caches_internal.h"
#include "core/commands.h"
#include "core/profiles.h"
#include "support/memory_keyring.h"
#include "support/run_process.h"
#include "support/signed_in.h"
#include "support/temp_dir.h"

namespace savrun::auth {
namespace {

using core::AgentKind;
using nlohmann::json;

class AuthProbesTest : public testing::SignedInTest {
protected:
    void SetUp() override {
        SignedInTest::SetUp();
        clear_agent_auth_caches();
        claim_antigravity();
        for (const char* name : {"claude", "codex", "agy"})
            std::filesystem::create_symlink(testing::fake_binary(name), bin_.path() / name);
        tools_.find_agent_cli = [bin = bin_.path()](AgentKind kind) -> std::optional<std::filesystem::path> {
            auto path = bin / (kind == AgentKind::Antigravity ? "agy" : std::string(core::agent_name(kind)));
            if (!std::filesystem::exists(path)) return std::nullopt;
            return path;
        };
    }
    void script(const std::string& name, const json& status) {
        std::ofstream(bin_.path() / (name + ".json")) << json{{"status", status}}.dump();
    }
    std::size_t runs(const std::string& name) const {
        std::size_t count = 0;
        std::ifstream in(bin_.path() / (name + ".log"));
        for (std::string line; std::getline(in, line);) ++count;
        return count;
    }

    testing::ScopedMemoryKeyring store_;
    testing::TempDir bin_;
    AuthProbeTools tools_;
};

std::string claude_json(const json& auth_method) {
    return json{{"loggedIn", true}, {"authMethod", auth_method}}.dump();
}

TEST_F(AuthProbesTest, CommandLineAnswers) {
    const std::string failed =
        "[AUTH_CLI_FAILED] El CLI terminó con error (código 1).\n\x1f" R"(params={"estado":"1"})";
    const std::string agy_failed = "[AGY_STATUS_QUERY_FAILED] No se pudo consultar la sesión (código 2).\n"
                                   "\x1f" R"(params={"estado":"2"})";
    const std::string unrecognized = "Claude no devolvió un estado de sesión reconocible; vuelve a comprobarlo.";
    const struct Case {
        const char* name;
        AgentKind agent;
        json status;
        std::optional<bool> logged_in;
        std::optional<std::string> method;
        std::optional<bool> subscription;
        std::optional<std::string> detail;
    } cases[] = {
        {"claude subscription", AgentKind::Claude, json::object(), true, "Suscripción de Claude", true, std::nullopt},
        {"claude other method", AgentKind::Claude, {{"out", claude_json("api key!")}}, true, "apikey (cobra por API)",
         false, std::nullopt},
        {"claude method of no kept character", AgentKind::Claude, {{"out", claude_json("¿?")}}, std::nullopt,
         std::nullopt, std::nullopt, unrecognized},
        {"claude method as a number", AgentKind::Claude, {{"out", claude_json(3)}}, std::nullopt, std::nullopt,
         std::nullopt, unrecognized},
        {"claude text before the object", AgentKind::Claude, {{"out", "aviso\n" + claude_json("claude.ai") + " fin"}},
         true, "Suscripción de Claude", true, std::nullopt},
        {"claude signed out", AgentKind::Claude, {{"out", "Not logged in"}, {"exit", 1}}, false, std::nullopt,
         std::nullopt, std::nullopt},
        {"claude signed out as json", AgentKind::Claude, {{"out", R"({"loggedIn":false})"}, {"exit", 1}}, false,
         std::nullopt, std::nullopt, std::nullopt},
        {"claude failing", AgentKind::Claude, {{"out", "boom"}, {"exit", 1}}, std::nullopt, std::nullopt, std::nullopt,
         failed},
        {"codex chatgpt", AgentKind::Codex, {{"out", "Logged in using CHATGPT"}}, true, "Cuenta de ChatGPT", true,
         std::nullopt},
        {"codex api key", AgentKind::Codex, {{"out", "Logged in using an API Key - sk-***"}}, true,
         "API key (cobra por API)", false, std::nullopt},
        {"codex signed out beside an api key", AgentKind::Codex, {{"out", "Not logged in"}, {"err", "API key unset"}},
         false, std::nullopt, std::nullopt, std::nullopt},
        {"codex unrecognised", AgentKind::Codex, {{"out", "  " + std::string(300, 'x')}}, std::nullopt, std::nullopt,
         std::nullopt, std::string(200, 'x')},
        {"agy model line", AgentKind::Antigravity, json::object(), true, "Cuenta de Google", true, std::nullopt},
        {"agy word alone", AgentKind::Antigravity, {{"out", "gemini-3-pro   \nGemini-3 Pro"}}, std::nullopt,
         std::nullopt, std::nullopt,
         "[AGY_STATUS_UNRECOGNIZED] Antigravity no devolvió un estado de sesión reconocible; vuelve a comprobarlo."},
        {"agy asks to sign in", AgentKind::Antigravity,
         {{"out", "Please sign in to view available models"}, {"exit", 1}}, false, std::nullopt, std::nullopt,
         "Sin sesión"},
        {"agy exit 2 asking to sign in", AgentKind::Antigravity,
         {{"out", "please sign in to view available models"}, {"exit", 2}}, std::nullopt, std::nullopt, std::nullopt,
         agy_failed},
    };
    for (const auto& c : cases) {
        const std::string program = c.agent == AgentKind::Antigravity ? "agy" : std::string(core::agent_name(c.agent));
        script(program, c.status);
        const auto status = probe_agent_auth(tools_, c.agent, me_);
        EXPECT_EQ(status.agent, c.agent) << c.name;
        EXPECT_TRUE(status.access.allowed()) << c.name;
        EXPECT_EQ(status.logged_in, c.logged_in) << c.name;
        EXPECT_EQ(status.method, c.method) << c.name;
        EXPECT_EQ(status.subscription, c.subscription) << c.name;
        EXPECT_EQ(status.detail, c.detail) << c.name;
    }
    // The status questions as each program gets them, in the temporary folder.
    std::ifstream in(bin_.path() / "codex.log");
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(json::parse(line)["args"], json::array({"login", "status"}));
}

TEST_F(AuthProbesTest, AnswersWithoutAProgram) {
    auto ollama = probe_agent_auth(tools_, AgentKind::Ollama, me_);
    EXPECT_EQ(ollama.to_json().dump(),
              R"({"agent":"ollama","access":{"state":"allowed","code":null,"reason":null},"loggedIn":null,)"
              R"("method":null,"subscription":null,"detail":null})");
    std::filesystem::create_symlink("/bin/true", bin_.path() / "ollama");
    auto local = probe_agent_auth(tools_, AgentKind::Ollama, me_);
    EXPECT_EQ(local.logged_in, true);
    EXPECT_EQ(local.method, "Local, sin cuenta");

    auto qwen = probe_agent_auth(tools_, AgentKind::Qwen, me_);
    EXPECT_EQ(qwen.logged_in, false);
    EXPECT_EQ(qwen.detail, std::nullopt);
    ASSERT_TRUE(core::agent_api_key_set(AgentKind::Qwen, "sk-propia-123456", me_));
    auto keyed = probe_agent_auth(tools_, AgentKind::Qwen, me_);
    EXPECT_EQ(keyed.logged_in, true);
    EXPECT_EQ(keyed.method, "API propia (cobra por consumo)");

    EXPECT_EQ(probe_agent_auth(tools_, AgentKind::Claude, me_).detail, std::nullopt);
    std::filesystem::remove(bin_.path() / "claude");
    EXPECT_EQ(probe_agent_auth(tools_, AgentKind::Claude, me_).detail, "[AUTH_CLI_NOT_INSTALLED] CLI no instalado");
}

TEST_F(AuthProbesTest, MuseNeedsASignInFileOfMoreThanSixteenBytes) {
    const auto folder = core::profile_dir(me_, "muse").value() / ".config" / "muse";
    EXPECT_FALSE(muse_signed_in(me_));
    std::filesystem::create_directories(folder / "auth.json");
    EXPECT_FALSE(muse_signed_in(me_));
    std::filesystem::remove(folder / "auth.json");
    std::ofstream(folder / "auth.json") << std::string(16, 'x');
    EXPECT_EQ(probe_agent_auth(tools_, AgentKind::Muse, me_).logged_in, false);
    std::ofstream(folder / "auth.json", std::ios::app) << "x";
    auto signed_in = probe_agent_auth(tools_, AgentKind::Muse, me_);
    EXPECT_EQ(signed_in.logged_in, true);
    EXPECT_EQ(signed_in.method, "Cuenta de Meta");
    // A link to a good file does not count.
    std::filesystem::rename(folder / "auth.json", folder / "real.json");
    std::filesystem::create_symlink(folder / "real.json", folder / "auth.json");
    EXPECT_FALSE(muse_signed_in(me_));
}

TEST_F(AuthProbesTest, TheExpiryMarkTurnsSessionsOutExceptAModelListing) {
    mark_login_expired(AgentKind::Codex, me_);
    mark_login_expired(AgentKind::Antigravity, me_);
    auto codex = probe_agent_auth(tools_, AgentKind::Codex, me_);
    EXPECT_EQ(codex.logged_in, false);
    EXPECT_EQ(codex.subscription, std::nullopt);
    EXPECT_EQ(codex.method, "Cuenta de ChatGPT");
    EXPECT_EQ(codex.detail, kExpiredLoginDetail);
    EXPECT_EQ(probe_agent_auth(tools_, AgentKind::Antigravity, me_).logged_in, true);
}

TEST_F(AuthProbesTest, CandidatesRunNothing) {
    for (auto agent : {AgentKind::Kimi, AgentKind::Grok}) {
        auto status = probe_agent_auth(tools_, agent, me_);
        EXPECT_FALSE(status.access.allowed());
        EXPECT_EQ(status.access.code, "AGENTS_PROVIDER_PENDING");
        EXPECT_EQ(status.detail, status.access.reason);
        EXPECT_EQ(status.logged_in, std::nullopt);
    }
    EXPECT_EQ(runs("claude") + runs("codex") + runs("agy"), 0u);
}

}  // namespace
}  // namespace savrun::auth
