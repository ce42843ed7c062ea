/*
 * Tests the handling of an MCP server record: its validation, its reading from JSON, the names of
 * its run variables, the spelling of its header, the splitting and resolving of its command, and
 * the loading of its secrets. The validation tables start from a small valid stdio record and
 * change fields in it, so that a row shows which rule answers. The command tests go from splitting
 * a line into words to finding the first word on the refreshed PATH. That path outlives a single
 * test, so a test that replaces it saves the old value first and puts it back. The secrets are
 * loaded for a signed-in account, once from the system's store and once from a keyring in memory
 * that is made unreachable.
 */
#include "mcp/server_checks.h"
#include "mcp/server_checks_internal.h"
#include "mcp/mcp_http_internal.h"

#include <fstream>

#include <gtest/gtest.h>

#include "core/keyring_entry.h"
#include "core/refreshed_path.h"
#include "support/case_outcome.h"
#include "support/memory_keyring.h"
#include "support/secret_service.h"
#include "support/signed_in.h"
#include "support/temp_dir.h"

namespace savrun::mcp {
namespace {

// The fields are filled by position: name, transport, command, url, env_keys, has_auth,
// auth_header, tools. A field inserted in the middle of McpServer would shift the values here and
// in the comparisons further down.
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
    // Takes a function that edits the record in place, for rows that need a field other than the
    // name, the command or the variables, or several at once.
    auto with = [](auto change) {
        auto server = stdio("s");
        change(server);
        return server;
    };
    // Limits come in pairs, the last value accepted beside the first refused: names end at 40
    // characters (38 + 2 passes, 41 fails) and variables at 80. Strings with a NUL are built with
    // an explicit length, since a plain literal would stop at the NUL and test a different name.
    // Prefix rules also refuse a name equal to the prefix, as "AGY_" shows, while PATHX and SAVRUN
    // pass because they only resemble a reserved name.
    const std::vector<Case> cases = {
        {"40 characters", stdio(std::string(38, 'a') + "-_"), nullptr},
        {"41 characters", stdio(std::string(41, 'a')), ""},
        {"a dot", stdio("a.b"), ""},
        {"a non-ASCII letter", stdio("ñu"), ""},
        {"a blank", stdio("mi servidor"), ""},
        {"a NUL", stdio(std::string("a\0b", 3)), ""},
        {"the agents' key namespace", stdio("savrun-api"), ""},
        {"the agents' key namespace in capitals", stdio("SAVRUN-API"), ""},
        {"another name of the family", stdio("savrun-apis"), nullptr},
        {"Authorization as a variable", with_env({"Authorization"}), ""},
        {"a stored part's name", with_env({"TOKEN__P0"}), ""},
        {"__P without digits", with_env({"TOKEN__P"}), nullptr},
        {"a leading digit", with_env({"1A"}), ""},
        {"the web view's prefix", with_env({"WEBKIT_X"}), ""},
        {"this application's prefix", with_env({"SAVRUN_X"}), ""},
        {"a variable of 10 KB", with_env({std::string(10'000, 'A')}), ""},
        {"a variable with a NUL", with_env({std::string("A\0B", 3)}), ""},
        {"path in lower case", with_env({"path"}), ""},
        {"PATHX", with_env({"PATHX"}), nullptr},
        {"claude_ prefix", with_env({"claude_x"}), ""},
        {"SAVRUN alone", with_env({"SAVRUN"}), nullptr},
        {"equal to a prefix", with_env({"AGY_"}), ""},
        {"a dash", with_env({"a-b"}), ""},
        {"80 characters", with_env({std::string(80, 'A')}), nullptr},
        {"81 characters", with_env({std::string(81, 'A')}), ""},
        {"leading underscore", with_env({"_A"}), nullptr},
        {"equal but for case", with_env({"token", "TOKEN"}), "MCP_DUPLICATE_ENV"},
        {"x-api-key", with([](auto& s) { s.auth_header = "x-api-key"; }), nullptr},
        {"Bearer", with([](auto& s) { s.auth_header = "Bearer"; }), "MCP_INVALID_AUTH_HEADER"},
        {"an empty tool", with([](auto& s) { s.tools = {""}; }), "MCP_INVALID_TOOL_NAME"},
        {"a tool with a dot", with([](auto& s) { s.tools = {"a.b"}; }), "MCP_INVALID_TOOL_NAME"},
        {"a template in the url", with([](auto& s) { s.url = "https://x/${T}"; }), "MCP_TEMPLATE_NOT_ALLOWED"},
        {"a template in the command", stdio("s", "node ${HOME}/s.js"), "MCP_TEMPLATE_NOT_ALLOWED"},
        {"a template in an unterminated quote", stdio("s", "node '${X"), "MCP_TEMPLATE_NOT_ALLOWED"},
        {"names first", with([](auto& s) {
             // Three faults at once: a bad name, two variables equal but for case, and an empty
             // tool. The bare text must win, which fixes the name check as the first.
             s.name = "a.b";
             s.env_keys = {"X", "x"};
             s.tools = {""};
         }), ""},
        {"variables before the header", with([](auto& s) {
             s.env_keys = {"X", "x"};
             s.auth_header = "Bearer";
         }), "MCP_DUPLICATE_ENV"},
        {"header before tools", with([](auto& s) {
             s.auth_header = "Bearer";
             s.tools = {"a.b"};
         }), "MCP_INVALID_AUTH_HEADER"},
        {"tools before templates", with([](auto& s) {
             // With the two rows above, this fixes the rest of the order: duplicate variables,
             // header, tools, templates. Reordering the checks would change which error a record
             // with several faults gets.
             s.tools = {"a.b"};
             s.url = "${X}";
         }), "MCP_INVALID_TOOL_NAME"},
        {"a quoted template", stdio("s", R"(node "$"'{'X})"), "MCP_TEMPLATE_NOT_ALLOWED"},
        {"a lone dollar and brace", stdio("s", "node $ {"), nullptr},
    };
    for (const auto& c : cases) {
        auto checked = validate_mcp_server(c.server);
        EXPECT_TRUE(testing::ends_as(checked, c.code)) << c.name;
        // An empty code says only that the error carries none, so the whole text is compared as
        // well. The null check comes before the string_view, which can't be built from a null
        // pointer.
        if (!checked && c.code && std::string_view(c.code).empty()) {
            EXPECT_EQ(checked.error().into_string(),
                      "Nombre MCP inválido o variable reservada para identidad, perfiles o seguridad")
                << c.name;
        }
    }
}

TEST(McpServerRecord, ReadsObjectsAndArrays) {
    using Json = nlohmann::ordered_json;
    // The key "cmd" is not one the reader knows: it is ignored without an error, and command stays
    // empty.
    const auto object = McpServer::from_json(Json::parse(R"({"name":"s","transport":"stdio","cmd":"node x"})"));
    ASSERT_TRUE(object) << object.error();
    EXPECT_EQ(*object, (McpServer{"s", "stdio", "", "", {}, false, "", {}}));
    // The JSON keys are in camel case (envKeys, hasAuth, authHeader), and their order doesn't
    // matter. The unknown "enabled" is dropped.
    const auto full = McpServer::from_json(Json::parse(
        R"({"name":"s","transport":"http","url":"https://x","envKeys":["A"],"hasAuth":true,"authHeader":"x-api-key",)"
        R"("tools":["t"],"command":"c","enabled":false})"));
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(*full, (McpServer{"s", "http", "c", "https://x", {"A"}, true, "x-api-key", {"t"}}));
    // An array is read by position. Name and transport are enough, and the six fields after them
    // take their defaults.
    const auto pair = McpServer::from_json(Json::parse(R"(["s","sse"])"));
    ASSERT_TRUE(pair) << pair.error();
    EXPECT_EQ(*pair, (McpServer{"s", "sse", "", "", {}, false, "", {}}));

    struct Refusal {
        const char* text;
        const char* expected;  // a part of the reader's message
    };
    // A key that is present must have the right type: a null url is refused, although a missing
    // one is accepted. For arrays both ends are tested: one element lacks the transport, and nine
    // are one more than the record's eight fields.
    const Refusal refusals[] = {
        {R"({"name":"s"})", "transport"},
        {R"({"name":"s","transport":"http","url":null})", "invalid type"},
        {R"({"name":"s","transport":"stdio","hasAuth":"yes"})", "invalid type"},
        {R"({"name":"s","transport":"stdio","envKeys":["A",1]})", "invalid type"},
        {R"(["s"])", "struct McpServer with 8 elements"},
        {R"(["s","stdio","","",[],false,"",[],"x"])", "fewer elements in array"},
        {R"("s")", "struct McpServer"},
    };
    for (const auto& r : refusals) {
        const auto read = McpServer::from_json(Json::parse(r.text));
        ASSERT_FALSE(read) << r.text;
        EXPECT_NE(read.error().message().find(r.expected), std::string::npos) << r.text << ": " << read.error();
    }
}

TEST(McpServerChecks, RunVariableNames) {
    // The name is put in capitals and its dash becomes an underscore, so "api-key" of server 1
    // gives API_KEY after the numbered prefix. The number keeps the variables of two servers apart
    // when they share a name.
    EXPECT_EQ(mcp_env_var_name(1, "api-key"), "SAVRUN_MCP_1_API_KEY");
    EXPECT_EQ(mcp_auth_env_var_name(1), "SAVRUN_MCP_1_AUTH");
    EXPECT_EQ(mcp_env_var_name(12, "Token_2"), "SAVRUN_MCP_12_TOKEN_2");
}

TEST(McpServerChecks, CanonicalHeader) {
    // Each known header has one fixed spelling, found without regard to case. It isn't a
    // capitalisation rule: one header ends in "API-Key" and the other in "Api-Key". An empty or
    // unknown value gives Authorization, even "Bearer", which validate_mcp_server refuses.
    EXPECT_EQ(canonical_auth_header("x-API-key"), "X-API-Key");
    EXPECT_EQ(canonical_auth_header("X-CONSUMER-API-KEY"), "X-Consumer-Api-Key");
    EXPECT_EQ(canonical_auth_header(""), "Authorization");
    EXPECT_EQ(canonical_auth_header("Bearer"), "Authorization");
    EXPECT_EQ(canonical_auth_header("x-api-key"), "X-API-Key");
    EXPECT_EQ(canonical_auth_header("x-consumer-api-key"), "X-Consumer-Api-Key");
    EXPECT_EQ(canonical_auth_header("AUTHORIZATION"), "Authorization");
}

TEST(McpCommand, SplitsWords) {
    // Quotes join what touches them, so a"b c"d is the single word "ab cd", and an empty pair
    // still yields an empty word. An unclosed quote runs to the end of the line. A backslash
    // escapes nothing: in a\"b c" it stays in the word and the quote after it opens as usual. A
    // no-break space separates words just as a tab does.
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

TEST(McpCommand, HostileLinesAreSplitNotRun) {
    std::string many;
    for (int i = 0; i < 100'000; ++i) many += "w ";
    // The line ends in a blank, which must not add an empty word at the end.
    EXPECT_EQ(split_command_words(many).size(), 100'000u);
    const std::string big(1'000'000, 'x');
    EXPECT_EQ(split_command_words(big), std::vector<std::string>{big});
    // Eight bytes with a NUL in the fifth place. The NUL is an ordinary character of the word, so
    // the first word keeps its six bytes instead of ending at "node".
    const std::string with_nul("node\0x a", 8);
    EXPECT_EQ(split_command_words(with_nul), (std::vector<std::string>{std::string("node\0x", 6), "a"}));
    EXPECT_EQ(split_command_words(R"(p 'a "b" c' "d 'e'")"), (std::vector<std::string>{"p", R"(a "b" c)", "d 'e'"}));
}

TEST(McpCommand, ResolvesAlongTheRefreshedPath) {
    EXPECT_EQ(resolve_mcp_command(" \t ").error().code(), "MCP_COMMAND_REQUIRED");
    testing::TempDir bin;
    const auto saved = core::refreshed_path();
    core::store_refreshed_path(bin.path().string());
    // The link's own path is expected, not its target /bin/true, so resolving must not follow
    // links. The dot in the name must not be taken for a file extension either.
    std::filesystem::create_symlink("/bin/true", bin.path() / "python3.12");
    std::filesystem::create_directory(bin.path() / "carpeta");

    auto found = resolve_mcp_command("python3.12 -m srv");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->program, (bin.path() / "python3.12").string());
    EXPECT_EQ(found->args, (std::vector<std::string>{"-m", "srv"}));
    // A folder on the path is no program. When the search finds nothing, the word comes back as it
    // was typed and without an error, so a missing program is not reported at this step.
    EXPECT_EQ(resolve_mcp_command("carpeta")->program, "carpeta");
    EXPECT_EQ(resolve_mcp_command("no-existe x")->program, "no-existe");
    EXPECT_EQ(resolve_mcp_command("/bin/true")->program, "/bin/true");
    core::store_refreshed_path(saved.value_or(""));
}

// The program's folders on a refreshed PATH set for one test.
class McpCommandPath : public ::testing::Test {
protected:
    void SetUp() override { core::store_refreshed_path(first_.path().string() + ":" + second_.path().string()); }
    void TearDown() override { core::store_refreshed_path(saved_.value_or("")); }

    static void put(const std::filesystem::path& file, std::filesystem::perms perms) {
        testing::write_file(file, "#!/bin/sh\n");
        std::filesystem::permissions(file, perms);
    }

    // Read while the fixture is being built, which comes before SetUp replaces the path. Reading
    // it in SetUp after the store would save the test's own value.
    std::optional<std::string> saved_ = core::refreshed_path();
    testing::TempDir first_;
    testing::TempDir second_;
};

TEST_F(McpCommandPath, TakesTheFirstExecutableFile) {
    using std::filesystem::perms;
    put(first_ / "both", perms::owner_all);
    put(second_ / "both", perms::owner_all);
    // The first folder holds this name without the execute permission and the second holds it with
    // it, so the search must go on past a file it can't run.
    put(first_ / "plain", perms::owner_read | perms::owner_write);
    put(second_ / "plain", perms::owner_all);
    put(first_ / "unusable", perms::owner_read);
    // Folders usually carry execute bits too, so testing the permission alone would stop here
    // instead of reaching the file in the second folder.
    std::filesystem::create_directory(first_ / "folder");
    put(second_ / "folder", perms::owner_all);
    // A real program called node, there to catch two mistakes: cutting "node\0x" at its NUL and
    // looking up "./node" on the path. Both must come back unchanged.
    put(first_ / "node", perms::owner_all);

    struct Case {
        std::string line;
        std::string program;
    };
    // A word with a slash skips the search and is returned without a check, even when the file
    // can't be executed or doesn't exist. The quotes around a path are gone by then, because the
    // line has already been split.
    const Case cases[] = {
        {"both --x", (first_ / "both").string()},
        {"plain", (second_ / "plain").string()},
        {"unusable", "unusable"},
        {"folder", (second_ / "folder").string()},
        {"'" + (first_ / "plain").string() + "'", (first_ / "plain").string()},
        {(first_ / "nothing").string(), (first_ / "nothing").string()},
        {std::string("node\0x", 6), std::string("node\0x", 6)},
        {"./node", "./node"},
    };
    for (const auto& c : cases) {
        const auto resolved = resolve_mcp_command(c.line);
        ASSERT_TRUE(resolved) << c.line;
        EXPECT_EQ(resolved->program, c.program) << c.line;
    }
    EXPECT_EQ(resolve_mcp_command("both --x 'a b'")->args, (std::vector<std::string>{"--x", "a b"}));
    // The ideographic space and the no-break space count as blanks, so this line has no words and
    // is refused like an empty one.
    EXPECT_EQ(resolve_mcp_command("\u3000\u00A0").error().into_string(),
              "[MCP_COMMAND_REQUIRED] Escribe el comando para iniciar el servidor");
}

McpServer docs_server() {
    McpServer server = stdio("docs");
    server.env_keys = {"A", "B"};
    server.has_auth = true;
    return server;
}

// The system's credential store (the private one of tests/run-native.sh).
class McpSecrets : public testing::SignedInTest {
protected:
    void SetUp() override {
        SAVRUN_REQUIRE_SECRET_SERVICE();
        SignedInTest::SetUp();
    }
    // Items in the system's store outlast the fixture, so they are removed here by user id, before
    // the base class ends the session.
    void TearDown() override {
        testing::remove_account_items(me_.user_id);
        SignedInTest::TearDown();
    }
};

TEST_F(McpSecrets, StoredValuesOnly) {
    ASSERT_TRUE(core::write_secret(me_.user_id, "docs", "A", "va"));
    // A value of 2507 characters, which must come back whole from the store.
    ASSERT_TRUE(core::write_secret(me_.user_id, "docs", "Authorization", "Bearer " + std::string(2500, 't')));
    // The same user has a B, but under another server. docs declares B without a stored value, so
    // B must be missing from the result, neither empty nor borrowed.
    ASSERT_TRUE(core::write_secret(me_.user_id, "otro", "B", "not this server's"));
    const auto secrets = load_mcp_secrets(docs_server(), me_);
    EXPECT_EQ(secrets,
              (std::map<std::string, std::string>{{"A", "va"}, {"Authorization", "Bearer " + std::string(2500, 't')}}));

    auto without_auth = docs_server();
    // The Authorization item is still in the store. The flag in the record decides whether it is
    // read.
    without_auth.has_auth = false;
    EXPECT_EQ(load_mcp_secrets(without_auth, me_), (std::map<std::string, std::string>{{"A", "va"}}));
}

class McpSecretsUnreachable : public testing::SignedInTest {
protected:
    testing::ScopedMemoryKeyring store_;
};

TEST_F(McpSecretsUnreachable, GivesNothingAndNoError) {
    ASSERT_TRUE(core::write_secret(me_.user_id, "docs", "A", "va"));
    // The value is written while the store still answers, so the empty result below comes from the
    // failed access and not from a store with nothing in it.
    store_->set_unreachable(true);
    EXPECT_TRUE(load_mcp_secrets(docs_server(), me_).empty());
}

}  // namespace
}  // namespace savrun::mcp
