// The agents' programs as commands ready to start (kept in the agents' tests: the
// first query of an account scope here would fix the backend choice before
// the data-folder tests of core ask for it).
#include "core/agent_program.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/child_env.h"
#include "support/accounts.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"
#include "support/error_text.h"

namespace savrun::core {
namespace {

namespace fs = std::filesystem;

class AgentProgramTest : public ::testing::Test {
protected:
    fs::path bin() const { return dir_.path() / "npm"; }
    fs::path modules() const { return bin() / "node_modules"; }
    fs::path shim(const std::string& name) const { return testing::write_file(bin() / name, "@echo off\n", 0755); }

    testing::TempDir dir_;
};

TEST_F(AgentProgramTest, UpperCaseClaudeShimFindsTheNativeProgram) {
    const auto program = shim("CLAUDE.CMD");
    const auto native = testing::write_file(
        modules() / "@anthropic-ai/claude-code/node_modules/@anthropic-ai/claude-code-win32-x64/claude.exe", "MZ", 0755);
    const auto command = agent_cli_command(program);
    EXPECT_EQ(command.program(), native);
    EXPECT_EQ(command.cwd(), system_temp_dir());
    EXPECT_FALSE(command.inherits_env());
    EXPECT_FALSE(command.env_value("CODEX_MANAGED_BY_NPM"));
}

TEST_F(AgentProgramTest, FolderOrLinkCandidatesAreSkipped) {
    const auto program = shim("claude.cmd");
    fs::create_directories(modules() / "@anthropic-ai/claude-code/bin/claude.exe");
    const auto real = testing::write_file(dir_.path() / "elsewhere.exe", "MZ", 0755);
    fs::create_directories(modules() / "@anthropic-ai/claude-code-win32-x64");
    fs::create_symlink(real, modules() / "@anthropic-ai/claude-code-win32-x64/claude.exe");
    EXPECT_EQ(native_program_for_shim(program), std::nullopt);
    EXPECT_EQ(agent_cli_command(program).program(), program);
}

TEST_F(AgentProgramTest, CodexShimWithItsNativeProgramIsManagedByNpm) {
    const auto program = shim("codex.bat");
    const auto native =
        testing::write_file(modules() / "@openai/codex/vendor/x86_64-pc-windows-msvc/bin/codex.exe", "MZ", 0755);
    const auto command = agent_cli_command(program);
    EXPECT_EQ(command.program(), native);
    EXPECT_EQ(command.env_value("CODEX_MANAGED_BY_NPM"), "1");
    EXPECT_EQ(command.env_value("CODEX_MANAGED_PACKAGE_ROOT"), (modules() / "@openai/codex").string());
}

TEST_F(AgentProgramTest, ProgramsThatAreNoShimOfTheseAgentsStayAsTheyAre) {
    for (const auto& name : {"codex.exe", "codex", "qwen.cmd", ".cmd"}) {
        const auto program = shim(name);
        const auto command = agent_cli_command(program);
        EXPECT_EQ(command.program(), program) << name;
        EXPECT_FALSE(command.env_value("CODEX_MANAGED_BY_NPM")) << name;
    }
    // npm's links to scripts on this system keep their path.
    const auto script = testing::write_file(modules() / "@openai/codex/bin/codex.js", "#!/usr/bin/env node\n", 0755);
    const auto link = dir_.path() / "bin" / "codex";
    fs::create_directories(link.parent_path());
    fs::create_symlink(script, link);
    EXPECT_EQ(agent_cli_command(link).program(), link);
}

class AgentQueryTest : public AgentProgramTest {
protected:
    testing::TempHome home_;
    testing::SignedInAccount account_;
};

TEST_F(AgentQueryTest, AddsTheAccountsProfileFolders) {
    const auto program = testing::write_file(bin() / "claude", "#!/bin/sh\n", 0755);
    const auto command = agent_query_command(program, account_.identity());
    ASSERT_TRUE(command) << command.error().into_string();
    EXPECT_EQ(command->program(), program);
    const auto claude = command->env_value("CLAUDE_CONFIG_DIR");
    ASSERT_TRUE(claude);
    EXPECT_TRUE(fs::is_directory(*claude));
    EXPECT_NE(claude->find(account_.identity().user_id), std::string::npos);
    EXPECT_TRUE(command->env_value("CODEX_HOME"));
}

TEST_F(AgentQueryTest, ShimWithoutNativeProgramIsSuspended) {
    for (const auto& name : {"codex.cmd", "qwen.CMD"}) {
        const auto refused = agent_query_command(shim(name), std::nullopt);
        ASSERT_FALSE(refused) << name;
        EXPECT_TRUE(refused.error().into_string().starts_with("[AGENTS_QUERY_SUSPENDED] Consulta automática suspendida: "))
            << refused.error().into_string();
        EXPECT_EQ(refused.error().into_string().find('\x1f'), std::string::npos);
    }
}

TEST_F(AgentQueryTest, IdentityGuardComesBeforeTheShimCheck) {
    const auto refused = agent_query_command(shim("codex.cmd"), Identity{testing::random_account_id(), 1});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().into_string(), "[IDENTITY_CHANGED] La cuenta cambió; operación invalidada");
}

}  // namespace
}  // namespace savrun::core
