#include "agents/acp_session_mcp.h"

#include <fstream>

#include <gtest/gtest.h>

#include "core/keyring_entry.h"
#include "core/refreshed_path.h"
#include "support/mcp_records.h"
#include "support/memory_keyring.h"
#include "support/signed_in.h"
#include "support/temp_dir.h"

namespace savrun::agents {
namespace {

using testing::mcp_server;

class SessionMcp : public testing::SignedInTest {
protected:
    void SetUp() override {
        SignedInTest::SetUp();
        saved_path_ = core::refreshed_path();
        core::store_refreshed_path(bin_.path().string() + ":/usr/bin:/bin");
    }
    void TearDown() override {
        core::store_refreshed_path(saved_path_.value_or(""));
        SignedInTest::TearDown();
    }
    SessionMcpList build(const std::vector<mcp::McpServer>& servers, const std::optional<std::string>& code_map,
                         McpBearerCheck bearer) {
        return build_session_mcp_servers(
            servers, code_map, me_,
            [this](std::span<const core::RunStep> list) { steps_.insert(steps_.end(), list.begin(), list.end()); },
            std::move(bearer));
    }

    testing::ScopedMemoryKeyring store_;
    testing::TempDir bin_;
    testing::TempDir project_;
    std::optional<std::string> saved_path_;
    std::vector<core::RunStep> steps_;
};

McpBearerCheck usable_except(std::string expired) {
    return [expired](const core::Identity&, std::string_view name) -> Result<void> {
        if (name == expired) return std::unexpected(base::AppError("MCP_OAUTH_EXPIRED", "vencida"));
        return {};
    };
}

TEST_F(SessionMcp, ServersThatCannotBeHandedOverAreLeftOut) {
    auto docs = mcp_server("docs", "http", "https://docs.example/mcp");
    docs.auth_header = "x-api-key";
    docs.has_auth = true;
    docs.tools = {"buscar"};
    ASSERT_TRUE(core::write_secret(me_.user_id, "docs", "Authorization", "clave"));
    auto local = mcp_server("local", "stdio", "/bin/true --x");
    local.env_keys = {"GH_TOKEN", "ANTHROPIC_API_KEY", "MISSING"};
    ASSERT_TRUE(core::write_secret(me_.user_id, "local", "GH_TOKEN", "ghp"));
    ASSERT_TRUE(core::write_secret(me_.user_id, "local", "ANTHROPIC_API_KEY", "sk-secreto"));
    const std::vector<mcp::McpServer> servers = {
        mcp_server(std::string(41, 'a'), "http", "https://a"), mcp_server("con blanco", "http", "https://b"),
        mcp_server("graphify", "stdio", "/bin/true"),           mcp_server("jira", "http", "https://jira.example"),
        docs,                                                local,
        mcp_server("raro", "websocket", "wss://x"),             mcp_server("sse1", "sse", "https://s.example")};

    const auto list = build(servers, std::nullopt, usable_except("jira"));
    ASSERT_EQ(list.entries.size(), 3u);
    EXPECT_EQ(list.entries[0],
              acp::McpLaunchEntry(acp::McpUrlEntry{"docs", "http", "https://docs.example/mcp", {{"X-API-Key", "clave"}}}));
    EXPECT_EQ(list.entries[1], acp::McpLaunchEntry(acp::McpStdioEntry{"local", "/bin/true", {"--x"}, {{"GH_TOKEN", "ghp"}}}));
    EXPECT_EQ(list.entries[2], acp::McpLaunchEntry(acp::McpUrlEntry{"sse1", "sse", "https://s.example", {}}));
    EXPECT_EQ(list.connectors, (std::vector<acp::SessionConnector>{{"docs", {"buscar"}}, {"local", {}}, {"sse1", {}}}));
    ASSERT_EQ(steps_.size(), 1u);
    EXPECT_EQ(steps_[0], (core::RunStep{core::StepKind::Warn, core::StepLevel::Warn,
                                        "jira no se dio al agente: su sesión venció; vuelve a conectarlo", std::nullopt,
                                        std::nullopt}));
}

TEST_F(SessionMcp, TheCodeMapServerComesLastWhenItsProgramIsFound) {
    const auto map = (project_.path() / "graph.json").string();
    std::ofstream(map) << "{}";
    const std::vector<mcp::McpServer> servers = {mcp_server("uno", "stdio", "/bin/true")};
    EXPECT_EQ(build(servers, map, usable_except("")).entries.size(), 1u);

    std::filesystem::create_symlink("/bin/true", bin_.path() / "graphify-mcp");
    const auto list = build(servers, map, usable_except(""));
    ASSERT_EQ(list.entries.size(), 2u);
    EXPECT_EQ(list.entries[1], acp::McpLaunchEntry(acp::McpStdioEntry{
                                   "graphify", (bin_.path() / "graphify-mcp").string(), {map}, {}}));
    EXPECT_EQ(list.connectors.back(), (acp::SessionConnector{"graphify", {}}));
    EXPECT_EQ(build(servers, project_.path().string(), usable_except("")).entries.size(), 1u);
    EXPECT_TRUE(steps_.empty());
}

}  // namespace
}  // namespace savrun::agents
