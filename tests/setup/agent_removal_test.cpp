// Removing an agent, planned and carried out, in a temporary HOME: Claude
// Code installed by npm into <HOME>/.local (a link in bin/ into
// lib/node_modules), by its own installer (a plain file in .local/bin) or
// somewhere else; the fake npm in a PATH folder of the test ("npm.json"
// scripts it, "npm.log" records its starts); keys planted in the private
// Secret Service under "savrun-api".
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "acp/acp.h"
#include "core/keyring_entry.h"
#include "core/profiles.h"
#include "core/refreshed_path.h"
#include "setup/agent_remove.h"
#include "setup/removal_plan.h"
#include "support/accounts.h"
#include "support/error_text.h"
#include "support/run_process.h"
#include "support/scoped_env.h"
#include "support/secret_service.h"
#include "support/signed_in.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"

namespace savrun::setup {
namespace {

using core::AgentKind;
using Json = nlohmann::ordered_json;

class AgentRemovalTest : public testing::SignedInTest {
protected:
    void SetUp() override {
        SignedInTest::SetUp();
        // An account of its own: the keyring is shared with tests running
        // at the same time.
        sign_in(testing::random_account_id());
        env_.unset("USERPROFILE").unset("LOCALAPPDATA").unset("XDG_DATA_HOME");
        saved_path_ = core::refreshed_path();
        std::filesystem::create_symlink(testing::fake_binary("npm"), bin_.path() / "npm");
        // Only the test's folders: the machine's own programs stay out of reach.
        core::store_refreshed_path(local_bin().string() + ":" + other_.path().string() + ":" + bin_.path().string());
    }
    void TearDown() override {
        core::store_refreshed_path(saved_path_.value_or(""));
        testing::remove_account_items(me_.user_id);
        SignedInTest::TearDown();
    }

    fs::path home() const { return home_.dir(); }
    fs::path local_bin() const { return home() / ".local" / "bin"; }
    fs::path data() const { return home_.data_dir(); }
    fs::path profile(std::string_view name) const { return core::profile_dir(me_, name).value(); }

    static void program(const fs::path& path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\nexit 0\n";
        fs::permissions(path, fs::perms::owner_all);
    }
    static void folder_with_file(const fs::path& folder) {
        fs::create_directories(folder);
        std::ofstream(folder / "x") << "x";
    }
    // npm's global install into <HOME>/.local: the package under
    // lib/<modules>, a link to its program in bin.
    void npm_claude(const char* modules = "node_modules") {
        const auto cli = home() / ".local" / "lib" / modules / "@anthropic-ai" / "claude-code" / "cli.js";
        program(cli);
        fs::create_directories(local_bin());
        fs::create_symlink(cli, local_bin() / "claude");
    }
    void plant_key(const std::string& name) {
        ASSERT_TRUE(core::write_secret(me_.user_id, core::kAgentSecretsNamespace, name, "sk-test-12345678"));
    }
    bool key_present(const std::string& name) const {
        return core::read_secret(me_.user_id, core::kAgentSecretsNamespace, name).has_value();
    }
    void script_npm(const nlohmann::json& value) { std::ofstream(bin_.path() / "npm.json") << value.dump(); }
    std::vector<nlohmann::json> npm_starts() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(bin_.path() / "npm.log");
        for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
        return out;
    }

    Json plan(AgentKind agent) {
        auto answer = agent_remove_plan(agent, me_);
        EXPECT_TRUE(answer) << answer.error();
        return answer ? *answer : Json();
    }
    Json remove(AgentKind agent, bool uninstall) {
        auto answer = agent_remove(agent, uninstall, me_, [this](std::string_view user) -> Result<void> {
            removed_sessions_.emplace_back(user);
            return {};
        });
        EXPECT_TRUE(answer) << answer.error();
        return answer ? *answer : Json();
    }

    testing::TempHome home_;
    testing::TempDir bin_;    // the fake npm
    testing::TempDir other_;  // a PATH folder no installer of ours uses
    testing::ScopedEnv env_;
    std::optional<std::string> saved_path_;
    std::vector<std::string> removed_sessions_;
};

Json dir_item(const fs::path& path) { return Json{{"kind", "dir"}, {"path", path.string()}}; }
Json file_item(const fs::path& path) { return Json{{"kind", "file"}, {"path", path.string()}}; }
const Json kClaudeNpm = Json::array({Json{{"kind", "npm"}, {"path", "@anthropic-ai/claude-code"}}});

TEST_F(AgentRemovalTest, ClaudeIsUninstalledTheWayItWasInstalled) {
    struct Case {
        const char* name;
        std::function<void()> install;
        std::function<Json()> uninstall;
        std::function<Json()> manual;
    };
    const auto none = [] { return Json(nullptr); };
    const Case cases[] = {
        {"npm link into node_modules", [&] { npm_claude(); }, [] { return kClaudeNpm; }, none},
        {"npm link, component in another case", [&] { npm_claude("Node_Modules"); }, [] { return kClaudeNpm; },
         none},
        {"its own installer's plain file",
         [&] { program(local_bin() / "claude"); },
         [&] {
             return Json::array(
                 {file_item(local_bin() / "claude"), dir_item(home() / ".local" / "share" / "claude")});
         },
         none},
        {"somewhere else", [&] { program(other_.path() / "claude"); }, [] { return Json::array(); },
         [&] { return Json((other_.path() / "claude").string()); }},
        // npm's files, but not laid out as a global prefix: nothing to aim
        // an uninstall at.
        {"a node_modules tree that is no npm prefix",
         [&] {
             program(home() / "node_modules" / "claude-code" / "claude");
             fs::create_symlink(home() / "node_modules" / "claude-code" / "claude", other_.path() / "claude");
         },
         [] { return Json::array(); }, [&] { return Json((other_.path() / "claude").string()); }},
        {"not installed", [] {}, [] { return Json::array(); }, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home() / ".local");
        fs::remove_all(home() / "node_modules");
        for (const auto& entry : fs::directory_iterator(other_.path())) fs::remove(entry.path());
        c.install();
        const auto answer = plan(AgentKind::Claude);
        Json expected = Json::object();
        expected["savrun"] = Json::array();
        expected["uninstall"] = c.uninstall();
        expected["manual"] = c.manual();
        expected["installed"] = std::string(c.name) != "not installed";
        // The keys' order is part of the answer.
        EXPECT_EQ(answer.dump(), expected.dump());
    }
}

TEST_F(AgentRemovalTest, PlansListTheAccountsItemsAndLeftoverBuilds) {
    SAVRUN_REQUIRE_SECRET_SERVICE();
    plant_key("QWEN_API_KEY");
    fs::create_directories(profile("qwen"));
    fs::create_directories(profile("deepagents"));
    // Antigravity's names hold nothing of its own: a folder named like it
    // in the profile store is not its profile.
    fs::create_directories(profile("antigravity"));
    // Builds left behind by agents whose program is no longer found.
    folder_with_file(data() / "acp-agentes" / "muse" / "1.0.0");
    fs::create_directories(profile("muse"));
    folder_with_file(data() / "acp-agentes" / "vibe" / "2.0.0");
    program(other_.path() / "kimi");

    const struct {
        AgentKind agent;
        Json expected;
    } cases[] = {
        {AgentKind::Qwen,
         {{"savrun", Json::array({Json{{"kind", "key"}, {"path", nullptr}},
                                  Json{{"kind", "profile"}, {"path", profile("qwen").string()}}})},
          {"uninstall", Json::array()},
          {"manual", nullptr},
          {"installed", false}}},
        {AgentKind::Deepagents,
         {{"savrun", Json::array({Json{{"kind", "profile"}, {"path", profile("deepagents").string()}}})},
          {"uninstall", Json::array()},
          {"manual", nullptr},
          {"installed", false}}},
        {AgentKind::Muse,
         {{"savrun", Json::array({Json{{"kind", "profile"}, {"path", profile("muse").string()}}})},
          {"uninstall", Json::array({dir_item(data() / "acp-agentes" / "muse")})},
          {"manual", nullptr},
          {"installed", false}}},
        {AgentKind::Vibe,
         {{"savrun", Json::array()},
          {"uninstall", Json::array({dir_item(data() / "acp-agentes" / "vibe")})},
          {"manual", nullptr},
          {"installed", false}}},
        {AgentKind::Kimi,
         {{"savrun", Json::array()},
          {"uninstall", Json::array()},
          {"manual", (other_.path() / "kimi").string()},
          {"installed", true}}},
        {AgentKind::Antigravity,
         {{"savrun", Json::array()}, {"uninstall", Json::array()}, {"manual", nullptr}, {"installed", false}}},
    };
    for (const auto& c : cases) EXPECT_EQ(plan(c.agent).dump(), c.expected.dump()) << core::agent_name(c.agent);
}

TEST_F(AgentRemovalTest, AntigravityPlansItsFoldersAndOneSessionOnly) {
    env_.set("LOCALAPPDATA", (home() / "appdata").string());
    program(home() / "appdata" / "agy" / "bin" / "agy");
    const auto agy_acp = acp::agy_acp_dir().value();
    folder_with_file(agy_acp / "servidor");
    const auto token = acp::agy_acp_profile_dir(me_.user_id).value() / "antigravity-acp" / "acp_token.json";
    fs::create_directories(token.parent_path());
    std::ofstream(token) << R"({"token":"0123456789abcdef0123"})";

    Json expected = Json::object();
    expected["savrun"] = Json::array({Json{{"kind", "session"}, {"path", nullptr}}});
    expected["uninstall"] = Json::array({dir_item(home() / "appdata" / "agy"), dir_item(agy_acp / "servidor")});
    expected["manual"] = nullptr;
    expected["installed"] = true;
    EXPECT_EQ(plan(AgentKind::Antigravity).dump(), expected.dump());

    // A link in the server folder's place is never planned for deletion.
    fs::remove_all(agy_acp / "servidor");
    folder_with_file(home() / "elsewhere");
    fs::create_directory_symlink(home() / "elsewhere", agy_acp / "servidor");
    expected["uninstall"] = Json::array({dir_item(home() / "appdata" / "agy")});
    EXPECT_EQ(plan(AgentKind::Antigravity).dump(), expected.dump());
}

TEST_F(AgentRemovalTest, OllamaInItsInstallFolderShowsOnlyTheWingetStep) {
    env_.set("LOCALAPPDATA", (home() / "appdata").string());
    program(home() / "appdata" / "Programs" / "Ollama" / "ollama");
    const auto inside = plan(AgentKind::Ollama);
    EXPECT_EQ(inside["uninstall"].dump(), R"([{"kind":"winget","path":"Ollama.Ollama"}])");
    EXPECT_EQ(inside["manual"], nullptr);

    fs::remove_all(home() / "appdata");
    program(other_.path() / "ollama");
    const auto elsewhere = plan(AgentKind::Ollama);
    EXPECT_EQ(elsewhere["uninstall"], Json::array());
    EXPECT_EQ(elsewhere["manual"], (other_.path() / "ollama").string());
}

TEST_F(AgentRemovalTest, AnotherAccountsIdentityPlansAndTouchesNothing) {
    SAVRUN_REQUIRE_SECRET_SERVICE();
    npm_claude();
    plant_key("ANTHROPIC_API_KEY");
    fs::create_directories(profile("claude"));
    const core::Identity stale{me_.user_id, me_.generation + 1};
    const auto no_session = [](std::string_view) -> Result<void> {
        ADD_FAILURE() << "no session may be removed";
        return {};
    };

    auto planned = agent_remove_plan(AgentKind::Claude, stale);
    ASSERT_FALSE(planned);
    EXPECT_EQ(planned.error(), testing::kIdentityChangedText);
    auto removed = agent_remove(AgentKind::Claude, true, stale, no_session);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), testing::kIdentityChangedText);

    EXPECT_TRUE(key_present("ANTHROPIC_API_KEY"));
    EXPECT_TRUE(fs::is_directory(profile("claude")));
    EXPECT_TRUE(fs::exists(local_bin() / "claude"));
    EXPECT_TRUE(npm_starts().empty());

    (void)core::set_current_account(std::nullopt);
    auto signed_out = agent_remove_plan(AgentKind::Claude, std::nullopt);
    ASSERT_FALSE(signed_out);
    EXPECT_EQ(signed_out.error(), testing::kAccountRequiredText);
}

TEST_F(AgentRemovalTest, RemovingWithoutUninstallClearsOnlyTheAccountsData) {
    SAVRUN_REQUIRE_SECRET_SERVICE();
    npm_claude();
    plant_key("ANTHROPIC_API_KEY");
    plant_key("CODEX_API_KEY");
    folder_with_file(profile("claude"));
    folder_with_file(profile("codex"));
    folder_with_file(home() / ".local" / "share" / "claude");

    EXPECT_EQ(remove(AgentKind::Claude, false).dump(), R"({"uninstalled":false,"warnings":[]})");
    EXPECT_FALSE(key_present("ANTHROPIC_API_KEY"));
    EXPECT_FALSE(fs::exists(profile("claude")));
    // The program, its own data and the other agents' things stay.
    EXPECT_TRUE(fs::exists(local_bin() / "claude"));
    EXPECT_TRUE(fs::exists(home() / ".local" / "share" / "claude" / "x"));
    EXPECT_TRUE(key_present("CODEX_API_KEY"));
    EXPECT_TRUE(fs::exists(profile("codex") / "x"));
    EXPECT_TRUE(npm_starts().empty());

    // A program to be removed by hand is not mentioned when nothing is
    // uninstalled.
    program(other_.path() / "kimi");
    EXPECT_EQ(remove(AgentKind::Kimi, false).dump(), R"({"uninstalled":false,"warnings":[]})");
    EXPECT_TRUE(removed_sessions_.empty());
}

TEST_F(AgentRemovalTest, UninstallRunsTheStepsOfThePlan) {
    // npm, with the prefix above lib/node_modules.
    npm_claude();
    EXPECT_EQ(remove(AgentKind::Claude, true).dump(), R"({"uninstalled":true,"warnings":[]})");
    EXPECT_EQ(npm_starts(), (std::vector<nlohmann::json>{nlohmann::json::array(
                                {"uninstall", "-g", "--prefix", (home() / ".local").string(),
                                 "@anthropic-ai/claude-code"})}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(local_bin() / "claude")));
    EXPECT_FALSE(fs::exists(home() / ".local" / "lib" / "node_modules" / "@anthropic-ai" / "claude-code"));

    // The native installer's file and folder; a link inside the folder goes
    // without what it leads to.
    program(local_bin() / "claude");
    folder_with_file(home() / ".local" / "share" / "claude" / "versions");
    folder_with_file(home() / "keep");
    fs::create_directory_symlink(home() / "keep", home() / ".local" / "share" / "claude" / "enlace");
    EXPECT_EQ(remove(AgentKind::Claude, true).dump(), R"({"uninstalled":true,"warnings":[]})");
    EXPECT_FALSE(fs::exists(local_bin() / "claude"));
    EXPECT_FALSE(fs::exists(home() / ".local" / "share" / "claude"));
    EXPECT_TRUE(fs::exists(home() / "keep" / "x"));

    // Kimi Code is only ever removed by hand.
    program(other_.path() / "kimi");
    const auto kimi = remove(AgentKind::Kimi, true);
    EXPECT_EQ(kimi.dump(),
              Json({{"uninstalled", false},
                    {"warnings", Json::array({Json{{"kind", "manual"}, {"detail", (other_.path() / "kimi").string()}}})}})
                  .dump());
    EXPECT_TRUE(fs::exists(other_.path() / "kimi"));
}

TEST_F(AgentRemovalTest, FailedStepsBecomeWarningsAndTheRestStillRuns) {
    const auto allowed = data() / "acp-agentes" / "vibe";
    const auto refused = home() / "proyectos";
    folder_with_file(allowed);
    folder_with_file(refused);
    program(home() / "bin" / "viejo");
    script_npm({{"exit", 1}, {"err", std::string(400, 'e') + "npm ERR! 404 Not Found"}});

    RemovalPlan plan;
    plan.actions = {
        {RemovalAction::Kind::Npm, "@openai/codex", home() / ".local"},
        {RemovalAction::Kind::Dir, {}, refused},
        {RemovalAction::Kind::File, {}, home() / "bin" / "viejo"},
        {RemovalAction::Kind::Dir, {}, allowed},
        // Already gone: no warning.
        {RemovalAction::Kind::Dir, {}, data() / "acp-agentes" / "opencode"},
        {RemovalAction::Kind::File, {}, home() / "bin" / "ausente"},
    };
    const auto outcome = carry_out_uninstall(plan, me_);
    EXPECT_FALSE(outcome.uninstalled);
    const std::string npm_tail = std::string(278, 'e') + "npm ERR! 404 Not Found";
    EXPECT_EQ(outcome.warnings, (std::vector<RemovalWarning>{{"npm", npm_tail},
                                                             {"dir", refused.string() + ": ruta no permitida"}}));
    EXPECT_TRUE(fs::exists(refused / "x"));
    EXPECT_FALSE(fs::exists(home() / "bin" / "viejo"));
    EXPECT_FALSE(fs::exists(allowed));

    RemovalPlan gone;
    gone.actions = {{RemovalAction::Kind::Dir, {}, allowed}, {RemovalAction::Kind::File, {}, home() / "bin" / "viejo"}};
    const auto again = carry_out_uninstall(gone, me_);
    EXPECT_TRUE(again.uninstalled);
    EXPECT_TRUE(again.warnings.empty());
}

// With nothing of the program found there is nothing to uninstall: the
// answer says so instead of "uninstalled".
TEST(CarryOutUninstall, NothingFoundIsNotInstalled) {
    struct Case {
        const char* name;
        RemovalPlan plan;
        bool not_installed;
    } cases[] = {
        {"an empty plan", RemovalPlan{}, true},
        {"only processes to stop", [] {
             RemovalPlan plan;
             plan.actions = {{RemovalAction::Kind::Kill, "agy", {}}};
             return plan;
         }(), true},
    };
    for (const auto& c : cases) {
        const auto outcome = carry_out_uninstall(c.plan, core::Identity{});
        EXPECT_EQ(outcome.not_installed, c.not_installed) << c.name;
        EXPECT_FALSE(outcome.uninstalled) << c.name;
        EXPECT_EQ(outcome.to_json().dump(), R"({"uninstalled":false,"notInstalled":true,"warnings":[]})") << c.name;
    }
}

TEST(FolderDeletionRule, OnlyKnownInstallFoldersMayGo) {
    const struct {
        const char* path;
        bool allowed;
    } cases[] = {
        {"/home/u/.config/Savrun/acp-agentes/vibe", true},
        {"/home/u/.local/share/agy", true},
        {"/home/u/.local/share/claude", true},
        {"/home/u/.config/Savrun/agy-acp/servidor", true},
        {"/Applications/Ollama.app", true},
        {"/home/u/.local/share", false},
        {"/home/u/proyectos", false},
        // Exact names: case and trailing characters count.
        {"/home/u/.local/share/Claude", false},
        {"/home/u/.local/share/claude-old", false},
        {"/home/u/Acp-Agentes/vibe", false},
        // Fewer than three components.
        {"/claude", false},
        {"/acp-agentes", false},
        {"/", false},
        // Names that lead somewhere else than they say.
        {"/home/u/acp-agentes/..", false},
        {"/home/u/claude/..", false},
        {"/home/u/acp-agentes/.", false},
        {"/home/u/claude/", false},
        {"acp-agentes/x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(folder_deletion_allowed(c.path), c.allowed) << c.path;
}

TEST_F(AgentRemovalTest, KimiLosesItsAcceptanceRunsButNotGroks) {
    const auto runs = profile("kimi").parent_path() / "aceptacion-local-v1";
    folder_with_file(profile("kimi"));
    folder_with_file(runs / "r1" / "kimi");
    folder_with_file(runs / "r1" / "grok");
    folder_with_file(runs / "r2" / "kimi");
    // A link among the runs is not followed into.
    folder_with_file(home() / "fuera" / "kimi");
    fs::create_directory_symlink(home() / "fuera", runs / "r3");

    EXPECT_EQ(remove(AgentKind::Kimi, false).dump(), R"({"uninstalled":false,"warnings":[]})");
    EXPECT_FALSE(fs::exists(profile("kimi")));
    EXPECT_FALSE(fs::exists(runs / "r1" / "kimi"));
    EXPECT_TRUE(fs::exists(runs / "r1" / "grok" / "x"));
    EXPECT_FALSE(fs::exists(runs / "r2"));
    EXPECT_TRUE(fs::exists(home() / "fuera" / "kimi" / "x"));
}

TEST_F(AgentRemovalTest, AntigravityRemovalDropsTheSessionAndReportsItsFailure) {
    EXPECT_EQ(remove(AgentKind::Antigravity, false).dump(), R"({"uninstalled":false,"warnings":[]})");
    EXPECT_EQ(removed_sessions_, (std::vector<std::string>{me_.user_id}));

    auto answer = agent_remove(AgentKind::Antigravity, false, me_, [](std::string_view) -> Result<void> {
        return std::unexpected(base::AppError("AGY_ACP_PROFILE_DELETE_FAILED", "No se pudo borrar el perfil"));
    });
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(),
              R"({"uninstalled":false,"warnings":[{"kind":"session","detail":"No se pudo borrar el perfil"}]})");
}

TEST_F(AgentRemovalTest, AJobEndingWithoutAnAnswerIsTheCommandsFailure) {
    auto answer = agent_remove(AgentKind::Antigravity, false, me_, [](std::string_view) -> Result<void> {
        throw std::runtime_error("sin memoria");
    });
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code(), "AGENTS_REMOVE_FAILED");
    EXPECT_EQ(answer.error().message(), "sin memoria");
    EXPECT_EQ(answer.error().params(), (base::Params{{"motivo", "sin memoria"}}));
}

}  // namespace
}  // namespace savrun::setup
