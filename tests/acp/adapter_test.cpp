/*
 * Checks how the command line and environment of each agent's adapter are put together, down to
 * the JSON text handed to opencode. AdapterCommand signs a test account in and builds commands
 * through acp_adapter_command, whose arguments and variables are then read back. One test goes
 * further and runs npx against a loopback registry, to show that the user's npm settings still
 * count although HOME points to the agent's profile.
 */
#include "acp/adapter.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acp/adapter_internal.h"
#include "core/cli_runner.h"
#include "core/npm_failure.h"
#include "core/profiles.h"
#include "support/http_responder.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/error_text.h"
#include "support/signed_in.h"

namespace savrun::acp {
namespace {

using core::AgentKind;
namespace fs = std::filesystem;

// The texts are compared byte for byte, so key order and the lack of spaces matter. Provider
// "anthropic" and a model are joined with a slash; an empty model leaves the key out altogether.
TEST(OpencodeConfigContent, CompactWithKeysInByteOrderAtEveryLevel) {
    struct Case {
        const char* name;
        std::string model;
        // When false, bash is a plain "deny" and the list has no effect, as the first case shows
        // with "git". When true, it becomes a set of rules that starts by denying "*".
        bool commands;
        // Entries are trimmed, then blanks and repeats are dropped: git, " git ", "" and npm leave
        // two names. Each gives two rules, such as "git" for the bare command and "git *" for the
        // command with arguments.
        std::vector<std::string> allowed;
        std::string expected;
    } cases[] = {
        {"commands refused", "claude-sonnet-4-5", false, {"git"},
         R"({"autoupdate":false,"enabled_providers":["anthropic"],"model":"anthropic/claude-sonnet-4-5",)"
         R"("permission":{"bash":"deny"},"share":"disabled"})"},
        {"commands allowed, none listed", "", true, {},
         R"({"autoupdate":false,"enabled_providers":["anthropic"],"permission":{"bash":{"*":"deny"}},"share":"disabled"})"},
        {"a repeated and a padded entry land once", "", true, {"git", " git ", "", "npm"},
         R"({"autoupdate":false,"enabled_providers":["anthropic"],"permission":{"bash":{"*":"deny","git":"allow",)"
         R"("git *":"allow","npm":"allow","npm *":"allow"}},"share":"disabled"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(opencode_config_content("anthropic", c.model, c.commands, c.allowed), c.expected) << c.name;
}

class AdapterCommand : public testing::SignedInTest {
protected:
    // provider is an index into the agent's provider list and must be within it. Commands are
    // switched off and the allowed list is empty, which is why the opencode test below sees bash
    // denied.
    Result<core::Command> command(AgentKind agent, std::size_t provider, std::string model,
                                  std::optional<std::string> base_url = std::nullopt) {
        const auto& spec = *core::provider_spec(agent);
        AdapterCommandSettings settings{"/usr/bin/npx",          spec, spec.providers[provider], me_, "sk-clave-123",
                                        std::move(base_url), std::move(model), false, {}};
        return acp_adapter_command(settings);
    }
    fs::path profile(std::string_view id) { return core::profile_dir(me_, id).value(); }
};

TEST_F(AdapterCommand, NpmAgentsRunThePinnedPackageWithTheirModelRoad) {
    // The chosen provider decides which key variable is set: index 1 fills OPENAI_API_KEY and
    // leaves ANTHROPIC_API_KEY absent. The empty model adds no --model argument.
    auto deep = command(AgentKind::Deepagents, 1, "");
    ASSERT_TRUE(deep) << deep.error().into_string();
    EXPECT_EQ(deep->args(), (std::vector<std::string>{"-y", "deepagents-acp@0.1.7"}));
    EXPECT_EQ(deep->env_value("OPENAI_API_KEY"), "sk-clave-123");
    EXPECT_EQ(deep->env_value("ANTHROPIC_API_KEY"), std::nullopt);

    auto mini = command(AgentKind::Deepagents, 1, "gpt-5-mini");
    ASSERT_TRUE(mini);
    EXPECT_EQ(mini->args(), (std::vector<std::string>{"-y", "deepagents-acp@0.1.7", "--model", "gpt-5-mini"}));

    // This agent takes its model and address through the environment, so its arguments stay the
    // same whichever model is chosen.
    auto qwen = command(AgentKind::Qwen, 0, "qwen3-max", "https://mi.proxy.example/v1");
    ASSERT_TRUE(qwen);
    EXPECT_EQ(qwen->args(), (std::vector<std::string>{"-y", "@qwen-code/qwen-code@0.25.3", "--acp"}));
    EXPECT_EQ(qwen->env_value("NO_UPDATE_NOTIFIER"), "1");
    EXPECT_EQ(qwen->env_value("NPM_CONFIG_UPDATE_NOTIFIER"), "false");
    EXPECT_EQ(qwen->env_value("OPENAI_BASE_URL"), "https://mi.proxy.example/v1");
    EXPECT_EQ(qwen->env_value("OPENAI_MODEL"), "qwen3-max");
    // The child does not receive this process's environment, so what it needs has to be set on the
    // command.
    EXPECT_FALSE(qwen->inherits_env());

    // No stored address means none at all, never the provider's own; no
    // model means the adapter picks.
    auto bare = command(AgentKind::Qwen, 0, "");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->env_value("OPENAI_BASE_URL"), std::nullopt);
    EXPECT_EQ(bare->env_value("OPENAI_MODEL"), std::nullopt);
}

TEST_F(AdapterCommand, BuildAgentsGetTheirHomesAndNoModelWhereTheyTakeNone) {
    auto vibe = command(AgentKind::Vibe, 0, "mistral-large-latest");
    ASSERT_TRUE(vibe);
    const auto home = profile("vibe").string();
    // Building the command has already created the profile folder; nothing has been started yet.
    EXPECT_TRUE(fs::is_directory(home));
    EXPECT_TRUE(vibe->args().empty());
    for (auto name : {"VIBE_HOME", "HOME", "USERPROFILE"}) EXPECT_EQ(vibe->env_value(name), home) << name;
    // This agent takes no model, so the name must not show up under any variable. The arguments
    // were found empty above.
    for (const auto& entry : vibe->child_envp())
        EXPECT_EQ(entry.find("mistral-large-latest"), std::string::npos) << entry;
    EXPECT_EQ(vibe->env_value("MISTRAL_API_KEY"), "sk-clave-123");

    auto opencode = command(AgentKind::Opencode, 2, "codestral-latest");
    ASSERT_TRUE(opencode);
    // Index 2 is Mistral for this agent: the same provider id appears in enabled_providers and as
    // the prefix of the model.
    EXPECT_EQ(opencode->env_value("OPENCODE_TEST_HOME"), profile("opencode").string());
    EXPECT_EQ(opencode->env_value("OPENCODE_PURE"), "1");
    EXPECT_EQ(opencode->env_value("OPENCODE_DISABLE_LSP_DOWNLOAD"), "1");
    EXPECT_EQ(opencode->env_value("OPENCODE_CONFIG_CONTENT"),
              R"({"autoupdate":false,"enabled_providers":["mistral"],"model":"mistral/codestral-latest",)"
              R"("permission":{"bash":"deny"},"share":"disabled"})");
}

TEST_F(AdapterCommand, AChangedAccountIsRefusedBeforeAnyFolderIsMade) {
    const auto old = me_;
    // The path is worked out while me_ is still the signed-in account, and kept for the check at
    // the end.
    const auto qwen_home = profile("qwen");
    sign_in(testing::kTestOther);
    // Puts the earlier identity back, so that the command is asked for on behalf of an account
    // that is no longer signed in.
    me_ = old;
    auto refused = command(AgentKind::Qwen, 0, "");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), testing::kIdentityChangedText);
    // The refusal has to come before any change on disk, since building a command normally creates
    // this folder.
    EXPECT_FALSE(fs::exists(qwen_home));
}

// HOME is the profile folder for the adapter, yet npx reads the user's own
// ~/.npmrc: here it names a registry on loopback that records what it is
// asked, and answers 404 as a registry without the package does.
TEST_F(AdapterCommand, NpxReadsTheUsersNpmrcAndCache) {
    const auto npx = fs::path("/usr/bin/npx");
    if (!fs::exists(npx)) GTEST_SKIP() << "needs npx (Node.js)";
    testing::TempDir user_home;
    testing::ScopedEnv env;
    // Both spellings of each variable are cleared, so the values expected below can only be
    // derived from the user's HOME.
    env.set("HOME", user_home.path().string()).unset("NPM_CONFIG_USERCONFIG").unset("npm_config_userconfig")
        .unset("NPM_CONFIG_CACHE").unset("npm_config_cache");
    testing::HttpResponder registry;
    registry.set_handler([](const testing::RecordedRequest&) {
        return testing::ScriptedReply::json(404, R"({"error":"Not found"})");
    });
    // The temporary stream closes at the end of the statement, so the file is complete before npx
    // reads it.
    std::ofstream(user_home.path() / ".npmrc") << "registry=" << registry.base_url() << "/\n";

    const auto& spec = *core::provider_spec(AgentKind::Qwen);
    AdapterCommandSettings settings{npx, spec, spec.providers[0], me_, "sk-clave-123", std::nullopt, "", false, {}};
    auto command = acp_adapter_command(settings);
    ASSERT_TRUE(command) << command.error().into_string();
    // Two homes are at work: the child's HOME is the profile, while npm's config and cache still
    // point into the user's folder.
    EXPECT_EQ(command->env_value("HOME"), profile("qwen").string());
    EXPECT_EQ(command->env_value("NPM_CONFIG_USERCONFIG"), (user_home.path() / ".npmrc").string());
    EXPECT_EQ(command->env_value("NPM_CONFIG_CACHE"), (user_home.path() / ".npm").string());
    // PATH must be given because the environment is not inherited; a null stdin means npx cannot
    // sit waiting for input.
    command->env("PATH", "/usr/bin:/bin").stdin_mode(platform::StdioMode::Null);
    auto output = core::run_cli_with_deadline(me_, std::move(*command), 60, false);
    ASSERT_TRUE(output) << output.error().into_string();

    ASSERT_GE(registry.request_count(), 1u);
    // npm writes the slash of a scoped package name as %2f, so "@qwen-code/qwen-code" is a single
    // path segment.
    EXPECT_EQ(registry.requests().front().path, "/@qwen-code%2fqwen-code");
    EXPECT_NE(output->status, 0u);
    // The version is read from the spec, so this expectation follows the pinned package when it
    // changes.
    EXPECT_EQ(core::npm_failure_words(output->err),
              "No se encontró el paquete @qwen-code/qwen-code@" + std::string(spec.npm_package()->version) +
                  " en el registro de npm")
        << output->err;
    EXPECT_TRUE(fs::is_directory(user_home.path() / ".npm")) << "the user's cache";
    EXPECT_FALSE(fs::exists(profile("qwen") / ".npm")) << "no cache in the profile";
}

TEST_F(AdapterCommand, TheUsersOwnNpmSettingsWin) {
    testing::ScopedEnv env;
    // One setting is given in capitals and the other in lower case; both are honoured, and the
    // command carries them under the capital name.
    env.set("NPM_CONFIG_USERCONFIG", "/etc/empresa/npmrc").unset("NPM_CONFIG_CACHE").set("npm_config_cache", "/var/cache/npm");
    auto qwen = command(AgentKind::Qwen, 0, "");
    ASSERT_TRUE(qwen);
    EXPECT_EQ(qwen->env_value("NPM_CONFIG_USERCONFIG"), "/etc/empresa/npmrc");
    EXPECT_EQ(qwen->env_value("NPM_CONFIG_CACHE"), "/var/cache/npm");
    auto vibe = command(AgentKind::Vibe, 0, "");
    ASSERT_TRUE(vibe);
    EXPECT_EQ(vibe->env_value("NPM_CONFIG_USERCONFIG"), std::nullopt) << "only what npx runs";
}

}  // namespace
}  // namespace savrun::acp
