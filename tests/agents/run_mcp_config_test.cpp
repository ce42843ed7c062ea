/*
 * Checks how the MCP servers of a run request, narrowed by a set of allowed names, become what the
 * agent is started with. A build ends in a refusal, in success with no config, or in a config. For
 * Codex that config is a list of -c overrides plus environment variables; for Claude it is a file
 * that goes away with the built value. Secrets are stored first and must come back in the
 * environment, not in the arguments. The last test covers the private folder for run files.
 */
#include "agents/run_mcp_config.h"

#include <gtest/gtest.h>

#include "core/keyring_entry.h"
#include "core/refreshed_path.h"
#include "support/mcp_records.h"
#include "support/memory_keyring.h"
#include "support/signed_in.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace savrun::agents {
namespace {

using core::AgentKind;

using testing::mcp_server;

class RunMcpConfig : public testing::SignedInTest {
protected:
    RunRequest run(AgentKind agent, std::vector<mcp::McpServer> servers) const {
        RunRequest req;
        // The file name built from this id drops the underscore and the slash and keeps the
        // hyphen, giving run9a-b.
        req.run_id = "run_9/a-b";
        req.agent = agent;
        req.mcp_servers = std::move(servers);
        return req;
    }
    std::set<std::string> all(const RunRequest& req) const {
        std::set<std::string> names;
        for (const auto& s : req.mcp_servers) names.insert(s.name);
        return names;
    }
    testing::ScopedMemoryKeyring store_;
};

// Variable names are compared without regard to case. Neither secret is stored, so the two
// declarations alone are enough to fail, and the message gives the upper-case form.
TEST_F(RunMcpConfig, CodexFailsOnAVariableTwoServersDeclare) {
    auto a = mcp_server("a", "stdio", "/bin/true");
    a.env_keys = {"token"};
    auto b = mcp_server("b", "stdio", "/bin/true");
    b.env_keys = {"TOKEN"};
    const auto req = run(AgentKind::Codex, {a, b});
    auto built = build_run_mcp_config(req, std::nullopt, me_, all(req));
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().code(), "MCP_ENV_COLLISION");
    EXPECT_EQ(built.error().message(),
              "Colisión de variable MCP TOKEN entre los servidores a y b. Codex comparte el entorno; usa nombres de "
              "variables distintos.");
    EXPECT_EQ(built.error().params(), (base::AppError("X", "y").param("variable", "TOKEN")
                                           .param("servidor_anterior", "a").param("servidor", "b").params()));
}

TEST_F(RunMcpConfig, CodexOverrides) {
    auto docs = mcp_server("docs", "http", "https://docs.example/mcp");
    docs.auth_header = "x-api-key";
    docs.has_auth = true;
    // The secret is filed under Authorization even though the server wants it as x-api-key; the
    // header name affects the override, not the lookup.
    ASSERT_TRUE(core::write_secret(me_.user_id, "docs", "Authorization", "clave"));
    // The single quote cannot appear inside a TOML literal string, which is how URLs are passed,
    // so this server is left out without an error.
    auto quoted = mcp_server("quoted", "http", "https://x.example/it's");
    auto bare = mcp_server("bare", "stdio", "/bin/true");
    bare.tools = {"leer"};
    auto with_var = mcp_server("vars", "stdio", "/bin/true --x");
    // No secret is stored for MISSING, so it is absent from env_vars while the server itself is
    // kept.
    with_var.env_keys = {"GH_TOKEN", "MISSING"};
    ASSERT_TRUE(core::write_secret(me_.user_id, "vars", "GH_TOKEN", "ghp"));
    auto streamed = mcp_server("streamed", "sse", "https://s.example");
    const auto req = run(AgentKind::Codex, {docs, quoted, bare, with_var, streamed});

    auto built = build_run_mcp_config(req, std::nullopt, me_, all(req));
    ASSERT_TRUE(built && *built) << built.error();
    const auto& config = (*built)->config;
    // Overrides keep the order of the request. docs is at index 0, hence SAVRUN_MCP_0_AUTH, and
    // the arguments carry that variable name rather than the secret. "/bin/true --x" is split into
    // a command and its arguments.
    const std::vector<std::string> expected = {
        "-c", "mcp_servers.docs.url='https://docs.example/mcp'",
        "-c", R"(mcp_servers.docs.env_http_headers={"X-API-Key"="SAVRUN_MCP_0_AUTH"})",
        "-c", R"(mcp_servers.docs.default_tools_approval_mode="approve")",
        "-c", "mcp_servers.bare.command='/bin/true'",
        "-c", "mcp_servers.bare.args=[]",
        "-c", "mcp_servers.bare.enabled_tools=['leer']",
        "-c", R"(mcp_servers.bare.default_tools_approval_mode="approve")",
        "-c", "mcp_servers.vars.command='/bin/true'",
        "-c", "mcp_servers.vars.args=['--x']",
        "-c", "mcp_servers.vars.env_vars=['GH_TOKEN']",
        "-c", R"(mcp_servers.vars.default_tools_approval_mode="approve")",
    };
    EXPECT_EQ(config.args, expected);
    EXPECT_EQ(config.env, (std::vector<std::pair<std::string, std::string>>{{"SAVRUN_MCP_0_AUTH", "clave"},
                                                                            {"GH_TOKEN", "ghp"}}));
    EXPECT_FALSE(config.config_path);
    EXPECT_FALSE((*built)->file);
}

TEST_F(RunMcpConfig, SelectionAndKinds) {
    const auto graph_only = run(AgentKind::Claude, {mcp_server("graphify", "stdio", "/bin/true")});
    // A server named graphify does not count by itself, even when allowed: there is no config at
    // all, unlike the empty but present one further down.
    EXPECT_FALSE(build_run_mcp_config(graph_only, std::nullopt, me_, all(graph_only)).value());

    const auto kimi = run(AgentKind::Kimi, {});
    EXPECT_FALSE(build_run_mcp_config(kimi, std::nullopt, me_, {}).value());
    // Kimi is refused for having a server in the request although the allowed set is empty, so the
    // check does not wait for the selection.
    auto kimi_refused = build_run_mcp_config(run(AgentKind::Kimi, {mcp_server("a", "stdio", "x")}), std::nullopt, me_, {});
    ASSERT_FALSE(kimi_refused);
    EXPECT_EQ(kimi_refused.error().code(), "AGENTS_MCP_UNSUPPORTED");
    EXPECT_FALSE(build_run_mcp_config(run(AgentKind::Antigravity, {mcp_server("a", "stdio", "x")}), std::nullopt, me_,
                                      {"a"}).value());

    // An empty allowed set leaves every server out; Claude still gets its file.
    auto stdio = mcp_server("srv", "stdio", "/bin/true");
    stdio.env_keys = {"API-KEY"};
    ASSERT_TRUE(core::write_secret(me_.user_id, "srv", "API-KEY", "v"));
    const auto claude = run(AgentKind::Claude, {mcp_server("zz", "http", "https://z"), stdio});
    auto none_allowed = build_run_mcp_config(claude, std::nullopt, me_, {});
    ASSERT_TRUE(none_allowed && *none_allowed);
    EXPECT_TRUE((*none_allowed)->config.servers.empty());
    ASSERT_TRUE((*none_allowed)->config.config_path);
    EXPECT_TRUE((*none_allowed)->config.config_path->ends_with("/savrun-mcp-run9a-b.json"));

    auto both = build_run_mcp_config(claude, std::nullopt, me_, all(claude));
    ASSERT_TRUE(both && *both);
    // srv keeps its place in the request, index 1 after zz, and the hyphen of API-KEY becomes an
    // underscore.
    EXPECT_EQ((*both)->config.env, (std::vector<std::pair<std::string, std::string>>{{"SAVRUN_MCP_1_API_KEY", "v"}}));
    const auto path = *(*both)->config.config_path;
    EXPECT_TRUE(std::filesystem::exists(path));
    (*both).reset();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(RunFilesFolder, ForeignOrOpenFolderIsRefused) {
    testing::TempDir temp;
    testing::ScopedEnv env;
    env.set("TMPDIR", temp.path().string());
    const std::filesystem::path folder = run_files_dir_path();
    // Stops the test before the permission changes and removals below if the folder is not inside
    // its own temporary folder.
    ASSERT_EQ(folder.parent_path(), temp.path());
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::all);
    EXPECT_FALSE(write_run_file("savrun-mcp-x.json", "{}"));
    std::filesystem::remove(folder);
    // The link leads to an existing folder, and the write must still refuse it.
    std::filesystem::create_symlink(temp.path(), folder);
    EXPECT_FALSE(write_run_file("savrun-mcp-x.json", "{}"));
    std::filesystem::remove(folder);

    auto written = write_run_file("savrun-mcp-x.json", "{}");
    ASSERT_TRUE(written) << written.error();
    // With nothing in the way, the folder is made with mode 0700 and the file with 0600.
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_EQ(std::filesystem::status(written->path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
}  // namespace savrun::agents
