#include "mcp/server_checks.h"

#include <fstream>

#include <gtest/gtest.h>

#include "core/keyring_entry.h"
#include "core/refreshed_path.h"
#include "support/memory_keyring.h"
#include "support/signed_in.h"
#include "support/temp_dir.h"

namespace savrun::mcp {
namespace {

McpServer stdio(std::string name, std::string command = "node s.js") {
    return McpServer{std::move(name), "stdio", std::move(command), "", {}, false, "", {}};
}

TEST(McpServerChecks, RulesInOrder) {
    struct Case {
        const char* name;
        McpServer server;
        const char* code;  // "" for the bare text, nullptr for a pass
    };
    auto with_env = [](std::vector<std::string> keys) {
        auto server = stdio("s");
        server.env_keys = std::move(keys);
        return server;
    };
    auto with = [](auto change) {
        auto server = stdio("s");
        change(server);
        return server;
    };
    const std::vector<Case> cases = {
        {"40 characters", stdio(std::string(38, 'a') + "-_"), nullptr},
        {"41 characters", stdio(std::string(41, 'a')), ""},
        {"a dot", stdio("a.b"), ""},
        {"a non-ASCII letter", stdio("ñu"), ""},
        {"path in lower case", with_env({"path"}), ""},
        {"PATHX", with_env({"PATHX"}), nullptr},
        {"claude_ prefix", with_env({"claude_x"}), ""},
        {"SAVRUN alone", with_env({"SAVRUN"}), nullptr},
        {"equal to a prefix", with_env({"AGY_"}), ""},
        {"a dash", with_env({"A-B"}), ""},
        {"80 characters", with_env({std::string(80, 'A')}), nullptr},
        {"81 characters", with_env({std::string(81, 'A')}), ""},
        {"leading underscore", with_env({"_A"}), nullptr},
        {"equal but for case", with_env({"token", "TOKEN"}), "MCP_DUPLICATE_ENV"},
        {"x-api-key", with([](auto& s) { s.auth_header = "x-api-key"; }), nullptr},
        {"Bearer", with([](auto& s) { s.auth_header = "Bearer"; }), "MCP_INVALID_AUTH_HEADER"},
        {"an empty tool", with([](auto& s) { s.tools = {""}; }), "MCP_INVALID_TOOL_NAME"},
        {"a tool with a dot", with([](auto& s) { s.tools = {"a.b"}; }), "MCP_INVALID_TOOL_NAME"},
        {"a template in the url", with([](auto& s) { s.url = "https://x/${T}"; }), "MCP_TEMPLATE_NOT_ALLOWED"},
        {"a quoted template", stdio("s", R"(node "$"'{'X})"), "MCP_TEMPLATE_NOT_ALLOWED"},
        {"a lone dollar and brace", stdio("s", "node $ {"), nullptr},
    };
    for (const auto& c : cases) {
        auto checked = validate_mcp_server(c.server);
        if (!c.code) {
            EXPECT_TRUE(checked) << c.name << ": " << checked.error();
            continue;
        }
        ASSERT_FALSE(checked) << c.name;
        EXPECT_EQ(checked.error().code(), c.code) << c.name;
        if (std::string_view(c.code).empty())
            EXPECT_EQ(checked.error().message(),
                      "Nombre MCP inválido o variable reservada para identidad, perfiles o seguridad");
    }
}

TEST(McpServerChecks, CanonicalHeader) {
    EXPECT_EQ(canonical_auth_header("x-API-key"), "X-API-Key");
    EXPECT_EQ(canonical_auth_header("X-CONSUMER-API-KEY"), "X-Consumer-Api-Key");
    EXPECT_EQ(canonical_auth_header(""), "Authorization");
    EXPECT_EQ(canonical_auth_header("Bearer"), "Authorization");
}

TEST(McpCommand, SplitsWords) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {R"("/opt/mi server/s" a)", {"/opt/mi server/s", "a"}},
        {R"(p a"b c"d)", {"p", "ab cd"}},
        {R"(p "" x)", {"p", "", "x"}},
        {R"(p "sin cerrar y más)", {"p", "sin cerrar y más"}},
        {R"(p a\"b c")", {"p", R"(a\b c)"}},
        {"p\u00A0a\tb", {"p", "a", "b"}},
    };
    for (const auto& [line, words] : cases) EXPECT_EQ(split_command_words(line), words) << line;
}

TEST(McpCommand, ResolvesAlongTheRefreshedPath) {
    EXPECT_EQ(resolve_mcp_command(" \t ").error().code(), "MCP_COMMAND_REQUIRED");
    testing::TempDir bin;
    const auto saved = core::refreshed_path();
    core::store_refreshed_path(bin.path().string());
    std::filesystem::create_symlink("/bin/true", bin.path() / "python3.12");
    std::filesystem::create_directory(bin.path() / "carpeta");

    auto found = resolve_mcp_command("python3.12 -m srv");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->program, (bin.path() / "python3.12").string());
    EXPECT_EQ(found->args, (std::vector<std::string>{"-m", "srv"}));
    EXPECT_EQ(resolve_mcp_command("carpeta")->program, "carpeta");
    EXPECT_EQ(resolve_mcp_command("no-existe x")->program, "no-existe");
    EXPECT_EQ(resolve_mcp_command("/bin/true")->program, "/bin/true");
    core::store_refreshed_path(saved.value_or(""));
}

class McpSecrets : public testing::SignedInTest {
protected:
    testing::ScopedMemoryKeyring store_;
};

TEST_F(McpSecrets, StoredValuesOnly) {
    McpServer server = stdio("docs");
    server.env_keys = {"A", "B"};
    server.has_auth = true;
    ASSERT_TRUE(core::write_secret(me_.user_id, "docs", "A", "va"));
    ASSERT_TRUE(core::write_secret(me_.user_id, "docs", "Authorization", "Bearer t"));
    const auto secrets = load_mcp_secrets(server, me_);
    EXPECT_EQ(secrets, (std::map<std::string, std::string>{{"A", "va"}, {"Authorization", "Bearer t"}}));
}

}  // namespace
}  // namespace savrun::mcp
