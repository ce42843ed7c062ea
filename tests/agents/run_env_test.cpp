/*
 * Runs commands and key look-ups through the run environment code and checks what reaches the
 * child. The parent gets marked values first, then a command is prepared with MCP variables and
 * the account's identity, and the result is read back. A second path holds an identity across a
 * sign-in to show that it stops being accepted.
 */
#include "agents/run_env.h"

#include <gtest/gtest.h>

#include "core/agent_program.h"
#include "support/scoped_env.h"
#include "support/signed_in.h"

namespace savrun::agents {
namespace {

class RunEnv : public testing::SignedInTest {};

TEST_F(RunEnv, McpVariablesProviderKeysAndProfileFolders) {
    testing::ScopedEnv parent;
    for (auto name : kProviderKeyVariables) parent.set(std::string(name), "de-la-app");
    auto command = core::agent_cli_command("/usr/bin/true");
    const std::vector<std::pair<std::string, std::string>> mcp_env = {
        {"PATH", "/tmp/malo"}, {"SAVRUN_MCP_0_AUTH", "secreto"}, {"ANTHROPIC_API_KEY", "de-mcp"}, {"DOCS_TOKEN", "t"}};
    ASSERT_TRUE(prepare_run_env(command, &mcp_env, me_));

    EXPECT_EQ(command.env_value("SAVRUN_MCP_0_AUTH"), "secreto");
    EXPECT_EQ(command.env_value("DOCS_TOKEN"), "t");
    EXPECT_NE(command.env_value("PATH"), "/tmp/malo");
    // Reads the final list, so a key from either the parent or mcp_env would show. The "=" keeps
    // longer names with the same start from matching.
    for (const auto& entry : command.child_envp()) {
        for (auto name : kProviderKeyVariables) EXPECT_FALSE(entry.starts_with(std::string(name) + "=")) << entry;
    }
    const auto claude = command.env_value("CLAUDE_CONFIG_DIR");
    const auto codex = command.env_value("CODEX_HOME");
    ASSERT_TRUE(claude && codex);
    EXPECT_TRUE(claude->starts_with(tmp_.data().string())) << *claude;
    EXPECT_TRUE(codex->starts_with(tmp_.data().string())) << *codex;
}

TEST_F(RunEnv, AStoredKeyIsReadOnlyForTheCurrentAccount) {
    auto none = agent_api_key_env(me_, core::AgentKind::Claude);
    // The store may be out of reach here; the account check passed all the same.
    EXPECT_TRUE(none || none.error().code() != "IDENTITY_CHANGED");
    // This copy keeps the earlier identity whatever sign_in does to me_.
    const auto before = me_;
    sign_in(testing::kTestOther);
    auto refused = agent_api_key_env(before, core::AgentKind::Claude);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "IDENTITY_CHANGED");
}

}  // namespace
}  // namespace savrun::agents
