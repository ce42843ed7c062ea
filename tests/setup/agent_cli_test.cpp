#include "setup/agent_cli.h"

#include <gtest/gtest.h>

#include "acp/muse.h"
#include "core/refreshed_path.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace savrun::setup;
using savrun::core::AgentKind;
using savrun::core::store_refreshed_path;
using savrun::testing::ScopedEnv;
using savrun::testing::TempDir;
using savrun::testing::write_file;

namespace {

class FindAgentCli : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("APPDATA", (dir / "roaming").string()).unset("LOCALAPPDATA");
        fs::create_directories(bin());
        store_refreshed_path(bin().string());
    }
    fs::path bin() const { return dir / "bin"; }
    fs::path program(const fs::path& file) const { return write_file(file, "#!/bin/sh\n", 0755); }
    TempDir dir;
    ScopedEnv env;
};

}  // namespace

TEST_F(FindAgentCli, BareNamesAlongThePath) {
    struct Row {
        AgentKind kind;
        const char* name;
    } rows[] = {{AgentKind::Claude, "claude"}, {AgentKind::Codex, "codex"},   {AgentKind::Antigravity, "agy"},
                {AgentKind::Ollama, "ollama"}, {AgentKind::Kimi, "kimi"},     {AgentKind::Grok, "grok"}};
    for (const auto& row : rows) {
        EXPECT_EQ(find_agent_cli(row.kind), std::nullopt) << row.name;
        program(bin() / (std::string(row.name) + ".exe"));
        EXPECT_EQ(find_agent_cli(row.kind), std::nullopt) << row.name;  // no suffix is tried
        program(bin() / row.name);
        EXPECT_EQ(find_agent_cli(row.kind), bin() / row.name) << row.name;
    }
}

TEST_F(FindAgentCli, FixedPlacesOnlyWithLocalAppData) {
    auto lad = dir / "local";
    program(lad / "agy" / "bin" / "agy");
    program(lad / "Programs" / "Ollama" / "ollama");
    program(lad / "xai" / "bin" / "grok");
    fs::create_directories(lad / "Microsoft" / "WinGet" / "Packages" / "OpenAI.Codex_x");
    EXPECT_EQ(find_agent_cli(AgentKind::Antigravity), std::nullopt);
    EXPECT_EQ(find_agent_cli(AgentKind::Ollama), std::nullopt);
    EXPECT_EQ(find_agent_cli(AgentKind::Grok), std::nullopt);

    env.set("LOCALAPPDATA", lad.string());
    EXPECT_EQ(find_agent_cli(AgentKind::Antigravity), lad / "agy" / "bin" / "agy");
    EXPECT_EQ(find_agent_cli(AgentKind::Ollama), lad / "Programs" / "Ollama" / "ollama");
    EXPECT_EQ(find_agent_cli(AgentKind::Grok), lad / "xai" / "bin" / "grok");
    EXPECT_EQ(find_agent_cli(AgentKind::Codex), std::nullopt);  // no package search here
    EXPECT_EQ(find_agent_cli(AgentKind::Claude), std::nullopt);

    // The PATH comes first; a folder in a fixed place does not count.
    program(bin() / "agy");
    EXPECT_EQ(find_agent_cli(AgentKind::Antigravity), bin() / "agy");
    fs::remove(lad / "xai" / "bin" / "grok");
    fs::create_directories(lad / "xai" / "bin" / "grok");
    EXPECT_EQ(find_agent_cli(AgentKind::Grok), std::nullopt);
}

TEST_F(FindAgentCli, NpmAdaptersAreNpxAndBuildAdaptersTheirInstalledBuild) {
    EXPECT_EQ(find_agent_cli(AgentKind::Qwen), std::nullopt);
    program(bin() / "npx");
    EXPECT_EQ(find_agent_cli(AgentKind::Qwen), bin() / "npx");
    EXPECT_EQ(find_agent_cli(AgentKind::Deepagents), bin() / "npx");
    program(bin() / "vibe-acp");
    program(bin() / "opencode");
    EXPECT_EQ(find_agent_cli(AgentKind::Vibe), std::nullopt);
    EXPECT_EQ(find_agent_cli(AgentKind::Opencode), std::nullopt);
}

TEST_F(FindAgentCli, MuseFromItsCompleteInstallFolder) {
    auto folder = *savrun::acp::muse_install_dir();
    program(folder / "muse");
    EXPECT_EQ(find_agent_cli(AgentKind::Muse), std::nullopt);
    write_file(folder / ".completo", "1.4.11-R6667.1\n");
    EXPECT_EQ(find_agent_cli(AgentKind::Muse), folder / "muse");
    env.unset("APPDATA").unset("HOME");
    EXPECT_EQ(find_agent_cli(AgentKind::Muse), std::nullopt);
}
