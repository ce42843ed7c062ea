// Updating an agent's program with fakes linked into a PATH folder of the
// test: npm (scripted through "npm.json", its starts in "npm.log"), the agent
// programs "claude" and "agy" (their n-th start answers "runs"[n] of
// "<name>.json") and a version-only "codex".
#include "setup/update_cli.h"
#include "setup/update_cli_internal.h"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "auth/auth_caches.h"
#include "auth/auth_caches_internal.h"
#include "core/agy_owner.h"
#include "core/atomic_write.h"
#include "core/refreshed_path.h"
#include "support/error_text.h"
#include "support/run_process.h"
#include "support/signed_in.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"

namespace savrun::setup {
namespace {

using core::AgentKind;
using nlohmann::json;

class UpdateCliTest : public testing::SignedInTest {
protected:
    void SetUp() override {
        SignedInTest::SetUp();
        saved_path_ = core::refreshed_path();
        link("npm", "npm");
        // Only the test's folder: the machine's own programs stay out of reach.
        core::store_refreshed_path(bin_.path().string());
    }
    void TearDown() override {
        core::store_refreshed_path(saved_path_.value_or(""));
        SignedInTest::TearDown();
    }

    void link(const char* fake, const char* name) {
        std::filesystem::create_symlink(testing::fake_binary(fake), bin_.path() / name);
    }
    void script(const char* name, const json& value) {
        std::ofstream(bin_.path() / (std::string(name) + ".json")) << value.dump();
    }
    // The agent's starts, oldest first: each its arguments.
    std::vector<json> starts(const char* name) const {
        std::vector<json> out;
        std::ifstream in(bin_.path() / (std::string(name) + ".log"));
        for (std::string line; std::getline(in, line);) {
            auto record = json::parse(line);
            auto args = record.is_object() ? record["args"] : record;
            // npm is first asked whether its registry answers: that is no update.
            if (std::string_view(name) == "npm" && args.at(0) == "view") continue;
            out.push_back(std::move(args));
        }
        return out;
    }
    // Claude Code answering "--version" first with `before`, then with `after`.
    void claude_versions(const json& before, const json& after) {
        script("claude", {{"runs", json::array({before, after})}});
    }
    bool path_rebuilt() const {
        const auto path = core::refreshed_path().value_or("");
        return path.find((home_.dir() / ".local" / "bin").string()) != std::string::npos;
    }

    testing::TempHome home_;
    testing::TempDir bin_;
    std::optional<std::string> saved_path_;
};

const json kClaude2014 = {{"out", {"2.0.14 (Claude Code)"}}};
const json kClaude2015 = {{"out", {"2.0.15 (Claude Code)"}}};

TEST_F(UpdateCliTest, RefusalsRunNothing) {
    link("cli_version", "ollama");
    link("claude", "agy");
    const std::string acp = "[SETUP_ACP_NO_UPDATE] Este agente se actualiza con una versión de Savrun";
    const struct {
        AgentKind agent;
        std::string answer;
    } cases[] = {
        // Installed or not, these are updated elsewhere.
        {AgentKind::Ollama, "[SETUP_OLLAMA_SELF_UPDATE] Ollama se actualiza desde su app"},
        {AgentKind::Muse, acp},
        {AgentKind::Qwen, acp},
        {AgentKind::Vibe, acp},
        {AgentKind::Claude, "[SETUP_CLI_NOT_INSTALLED] El CLI no está instalado"},
        {AgentKind::Kimi,
         "[AGENTS_PROVIDER_PENDING] Kimi Code bloqueado: faltan pruebas de ACL, aislamiento de credenciales y "
         "permisos del CLI en Windows. Todavía no se puede usar en Savrun."},
        // Nobody owns Antigravity on this machine yet.
        {AgentKind::Antigravity,
         "[AGY_OWNER_UNCLAIMED] Antigravity no está conectado a ninguna cuenta de Savrun en este equipo"},
    };
    for (const auto& c : cases) {
        auto answer = update_cli(c.agent, me_);
        ASSERT_FALSE(answer) << core::agent_name(c.agent);
        EXPECT_EQ(answer.error(), c.answer) << core::agent_name(c.agent);
    }
    auto stale = update_cli(AgentKind::Claude, core::Identity{me_.user_id, me_.generation + 1});
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error(), testing::kIdentityChangedText);
    EXPECT_TRUE(starts("npm").empty());
    EXPECT_TRUE(starts("ollama").empty());
    EXPECT_TRUE(starts("agy").empty());
}

TEST_F(UpdateCliTest, ClaudeUpdatesThroughNpmAndAnswersBothVersions) {
    link("claude", "claude");
    claude_versions(kClaude2014, kClaude2015);
    script("npm", {{"install", false}});
    const auto forgotten = auth::auth_status_cache().agent_generation(AgentKind::Claude);
    auto answer = update_cli(AgentKind::Claude, std::nullopt);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(), R"j({"before":"2.0.14 (Claude Code)","after":"2.0.15 (Claude Code)"})j");
    EXPECT_EQ(starts("npm"), (std::vector<json>{json::array({"install", "-g", "--prefix",
                                                             (home_.dir() / ".local").string(),
                                                             "@anthropic-ai/claude-code@latest"})}));
    EXPECT_TRUE(path_rebuilt());
    EXPECT_GT(auth::auth_status_cache().agent_generation(AgentKind::Claude), forgotten);
}

TEST_F(UpdateCliTest, TheOutcomeFollowsExitAndVersions) {
    link("claude", "claude");
    const json silent = {{"exit", 1}};
    const struct {
        const char* name;
        json before, after;
        json npm;
        std::optional<std::string> answer;  // the result's JSON
        std::optional<std::string> error;
    } cases[] = {
        {"unchanged after a failure: the last three lines", kClaude2014, kClaude2014,
         {{"out", "uno\n\n  dos\ntres  \r\n"}, {"err", "cuatro\n \ncinco\n"}, {"exit", 1}, {"install", false}},
         std::nullopt, "[SETUP_UPDATE_FAILED] El actualizador del proveedor terminó con error: tres · cuatro · cinco"},
        {"changed despite a failure", kClaude2014, kClaude2015, {{"exit", 1}, {"install", false}},
         R"j({"before":"2.0.14 (Claude Code)","after":"2.0.15 (Claude Code)"})j", std::nullopt},
        {"no version afterwards is still a success", kClaude2014, silent, {{"install", false}},
         R"j({"before":"2.0.14 (Claude Code)","after":null})j", std::nullopt},
        {"current already", kClaude2014, kClaude2014, {{"install", false}},
         R"j({"before":"2.0.14 (Claude Code)","after":"2.0.14 (Claude Code)"})j", std::nullopt},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(bin_.path() / "claude.log");
        claude_versions(c.before, c.after);
        script("npm", c.npm);
        auto answer = update_cli(AgentKind::Claude, me_);
        if (c.answer) {
            ASSERT_TRUE(answer) << c.name << ": " << answer.error();
            EXPECT_EQ(answer->dump(), *c.answer) << c.name;
        } else {
            ASSERT_FALSE(answer) << c.name;
            EXPECT_EQ(answer.error(), *c.error) << c.name;
        }
        // The updater ran to its end: the program was asked again.
        EXPECT_EQ(starts("claude").size(), 2u) << c.name;
    }
}

// An updater that ends well but leaves no program behind says so; only a
// candidate's program must confirm its version.
TEST_F(UpdateCliTest, AnUpdateThatLosesTheProgramSaysSo) {
    link("claude", "claude");
    claude_versions(kClaude2014, kClaude2015);
    script("npm", {{"install", false}, {"remove", (bin_.path() / "claude").string()}});
    auto answer = update_cli(AgentKind::Claude, me_);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "El CLI dejó de ser detectable después de actualizar");

    EXPECT_TRUE(verify_cli_version(AgentKind::Claude, std::nullopt));
    EXPECT_TRUE(verify_cli_version(AgentKind::Kimi, "kimi 1.0"));
    const auto unverified = verify_cli_version(AgentKind::Grok, std::nullopt);
    ASSERT_FALSE(unverified);
    EXPECT_EQ(unverified.error().into_string(),
              "[SETUP_CLI_UNVERIFIED] El CLI no confirmó su versión; instalación o actualización sin verificar");
}

// Without a network the update ends at once with npm's own words, before
// npm would retry for about 71 s.
TEST_F(UpdateCliTest, WithoutANetworkTheUpdateEndsAtOnce) {
    link("claude", "claude");
    claude_versions(kClaude2014, kClaude2014);
    script("npm", {{"offline", true}});
    auto answer = update_cli(AgentKind::Claude, me_);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Sin conexión con el registro de npm (EAI_AGAIN)");
    EXPECT_TRUE(starts("npm").empty());
}

TEST_F(UpdateCliTest, CodexFailingWithTheSameVersionAnswersTheTail) {
    link("cli_version", "codex");
    // Without an npm error code line the last three lines say it; with one,
    // its meaning in Spanish does.
    const struct {
        const char* err;
        const char* error;
    } cases[] = {
        {"uno\ndos\n\ntres\ncuatro\n", "[SETUP_UPDATE_FAILED] El actualizador del proveedor terminó con error: dos · tres · cuatro"},
        {"npm error code E404\nnpm error 404 Not Found\n", "[SETUP_UPDATE_FAILED] El actualizador del proveedor terminó con error: No se encontró el paquete en el registro de npm"},
    };
    for (const auto& c : cases) {
        script("npm", {{"err", c.err}, {"exit", 1}, {"install", false}});
        auto answer = update_cli(AgentKind::Codex, me_);
        ASSERT_FALSE(answer) << c.err;
        EXPECT_EQ(answer.error(), c.error);
    }
    EXPECT_EQ(starts("npm").at(0).back(), "@openai/codex@latest");
    EXPECT_TRUE(path_rebuilt());
}

TEST_F(UpdateCliTest, AntigravityRunsItsOwnUpdateForItsOwner) {
    // The data folder follows HOME here; the owner is read once, as its
    // writer would have it read.
    ASSERT_TRUE(core::write_atomic(home_.data_dir() / "agy-dueno.json",
                                   std::string("{\"owner\":\"") + testing::kTestUser + "\"}"));
    ASSERT_TRUE(core::load_agy_owner());
    link("agy", "agy");
    script("agy", {{"runs", json::array({{{"out", {"1.11.2"}}}, {{"out", {"Updated"}}}, {{"out", {"1.12.0"}}}})}});
    auto answer = update_cli(AgentKind::Antigravity, me_);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(), R"j({"before":"1.11.2","after":"1.12.0"})j");
    EXPECT_EQ(starts("agy"), (std::vector<json>{json::array({"--version"}), json::array({"update"}),
                                                 json::array({"--version"})}));
    EXPECT_TRUE(starts("npm").empty());
}

TEST_F(UpdateCliTest, AFailedRunKeepsThePathAndTheSignInState) {
    link("claude", "claude");
    const struct {
        const char* name;
        json npm;
        bool remove_npm;
        std::string error;
        std::uint64_t deadline;
    } cases[] = {
        {"npm missing", json::object(), true, "No such file or directory (os error 2)", 30},
        {"past the deadline", {{"sleep_ms", 10000}}, false, "El proceso excedió su plazo de espera", 1},
        // Room enough for 4 MiB to go through the pipe on a busy machine.
        {"too much output", {{"out", std::string(4 * 1024 * 1024 + 1, 'x')}}, false,
         "Salida del proceso supera 4 MiB por canal", 30},
    };
    for (const auto& c : cases) {
        if (c.remove_npm) std::filesystem::remove(bin_.path() / "npm");
        else if (!std::filesystem::exists(bin_.path() / "npm")) link("npm", "npm");
        script("npm", c.npm);
        claude_versions(kClaude2014, kClaude2015);
        const auto path_before = core::refreshed_path();
        const auto generation = auth::auth_status_cache().agent_generation(AgentKind::Claude);
        auto answer = update_cli_with(UpdateLimits{c.deadline, 5}, AgentKind::Claude, me_);
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error(), c.error) << c.name;
        EXPECT_EQ(core::refreshed_path(), path_before) << c.name;
        EXPECT_EQ(auth::auth_status_cache().agent_generation(AgentKind::Claude), generation) << c.name;
    }
}

TEST_F(UpdateCliTest, TheVersionIsTheFirstNonBlankLineOfAZeroExit) {
    link("claude", "claude");
    const auto program = bin_.path() / "claude";
    const struct {
        json run;
        std::optional<std::string> version;
    } cases[] = {
        {{{"out", {"", "   ", "  2.1.0 (Claude Code)  ", "otra"}}}, "2.1.0 (Claude Code)"},
        {{{"out", {"2.1.0"}}, {"exit", 3}}, std::nullopt},
        {{{"err", {"2.1.0"}}}, std::nullopt},
    };
    for (const auto& c : cases) {
        script("claude", {{"runs", json::array({c.run})}});
        std::filesystem::remove(bin_.path() / "claude.log");
        EXPECT_EQ(cli_version(AgentKind::Claude, program, me_), c.version) << c.run.dump();
    }
}

TEST_F(UpdateCliTest, CandidateProfilesAreNeverGivenHere) {
    const std::string unverified =
        "[AGENTS_PROFILE_UNVERIFIED] Aislamiento de Kimi/Grok bloqueado: las ACL y el almacén de credenciales no "
        "están comprobados en esta plataforma";
    const core::Identity not_uuid{"no-es-un-uuid", me_.generation};
    const core::Identity stale{me_.user_id, me_.generation + 1};
    const struct {
        AgentKind agent;
        core::Identity identity;
        std::string dir_error;
        std::string env_error;
    } cases[] = {
        {AgentKind::Kimi, me_, unverified, unverified},
        {AgentKind::Grok, me_, unverified, unverified},
        {AgentKind::Kimi, not_uuid, "Identidad de perfil inválida", "Identidad de perfil inválida"},
        {AgentKind::Grok, stale, testing::kIdentityChangedText, testing::kIdentityChangedText},
        {AgentKind::Claude, me_, "El proveedor no usa este almacén de credenciales",
         "El proveedor no usa un entorno de candidato"},
        {AgentKind::Codex, me_, "El proveedor no usa este almacén de credenciales",
         "El proveedor no usa un entorno de candidato"},
    };
    for (const auto& c : cases) {
        auto dir = candidate_profile_dir(c.identity, c.agent);
        ASSERT_FALSE(dir);
        EXPECT_EQ(dir.error(), c.dir_error) << core::agent_name(c.agent);
        auto env = candidate_profile_env(c.identity, c.agent);
        ASSERT_FALSE(env);
        EXPECT_EQ(env.error(), c.env_error) << core::agent_name(c.agent);
    }
}

}  // namespace
}  // namespace savrun::setup
