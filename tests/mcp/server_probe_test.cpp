// The MCP server probe ("mcp_test"): the stdio exchange against small fake servers
// (tests/fakes/mcp_stdio.cpp) and against the reference servers of
// tests/fakes/mcp_peers, the checks of its arguments, and the readings of
// replies and standard error.
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/child_env.h"
#include "core/keyring_entry.h"
#include "mcp/server_probe.h"
#include "mcp/server_probe_internal.h"
#include "support/accounts.h"
#include "support/error_text.h"
#include "support/mcp_peer.h"
#include "support/processes.h"
#include "support/memory_keyring.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"

namespace savrun::mcp {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

const std::string kFake = std::string(SAVRUN_TEST_BIN_DIR) + "/fake_mcp_stdio";

std::string text_of(const base::AppError& error) { return error.into_string(); }

// Signal 0 delivers nothing and only asks whether the target exists, and the negative pid
// addresses the whole process group. ESRCH means no member is left, while any other error could
// still mean a living group. It works only for a pid that leads its own group.
bool group_gone(int pid) { return ::kill(-pid, 0) != 0 && errno == ESRCH; }

// Lines "key=value" of the record mode's file, by key.
std::multimap<std::string, std::string> read_record(const std::filesystem::path& file) {
    // A multimap, because "env" and "line" occur many times. Equal keys keep the order of
    // insertion, which the check of the sent lines depends on.
    std::multimap<std::string, std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        // Splits at the first equals sign only: "env=A=b" gives the key "env" and the value "A=b",
        // which env_names and env_value then split again. Lines without the sign are skipped.
        const auto eq = line.find('=');
        if (eq != std::string::npos) out.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return out;
}

std::set<std::string> env_names(const std::multimap<std::string, std::string>& record) {
    std::set<std::string> names;
    auto [from, to] = record.equal_range("env");
    for (auto it = from; it != to; ++it) names.insert(it->second.substr(0, it->second.find('=')));
    return names;
}

// The comparison includes the equals sign, so a variable whose name merely begins with the one
// asked for doesn't match. A variable that was not passed gives nullopt, one passed empty gives an
// empty string.
std::optional<std::string> env_value(const std::multimap<std::string, std::string>& record, std::string_view name) {
    auto [from, to] = record.equal_range("env");
    for (auto it = from; it != to; ++it)
        if (it->second.starts_with(std::string(name) + "=")) return it->second.substr(name.size() + 1);
    return std::nullopt;
}

class McpServerTest : public ::testing::Test {
protected:
    // Builds the command as one line: the fake server, its mode and, for some modes, a file to
    // write to. The line is later split at blanks, so none of these parts may contain one.
    McpServer stdio(const std::string& mode, const std::string& file = "") {
        McpServer server;
        server.name = "prueba";
        server.transport = "stdio";
        server.command = kFake + " " + mode + (file.empty() ? "" : " " + file);
        return server;
    }
    // Runs the probe as the signed-in account. The 20 s default is far above what a fake needs, so
    // a test that reaches it has hung.
    Result<ordered_json> test(const McpServer& server, const McpSecrets& secrets = {},
                              std::chrono::milliseconds deadline = 20s) {
        return mcp_test({slots_, http_, deadline}, server, secrets, me_);
    }

    savrun::testing::TempHome home_;
    savrun::testing::ScopedMemoryKeyring keyring_;
    savrun::testing::SignedInAccount account_;
    // Taken from account_, so it must stay declared after it: members are initialised in the order
    // of declaration.
    core::Identity me_ = account_.identity();
    OAuthSlots slots_;
    McpHttp http_;
    savrun::testing::TempDir scratch_;
};

TEST_F(McpServerTest, StdioOutcomes) {
    const auto good = ordered_json::parse(
        R"([{"name":"leer","description":"Lee","kind":"lectura"},{"name":"escribir","description":"","kind":"escritura"}])");
    const std::string no_response = "[MCP_SERVER_NO_RESPONSE] El servidor no respondió. ";
    // The fallback detail, expected wherever the server leaves nothing usable on standard error.
    const std::string hint = no_response + "Revisa el comando y las variables.";
    struct Case {
        const char* mode;
        std::chrono::milliseconds deadline;
        ordered_json tools;  // null: the error below
        std::string error;
        // The answer must come well before the deadline.
        bool at_once;
    };
    // A server that exits or closes its output must be noticed at once, without waiting for the
    // deadline. If it wrote to standard error, that line becomes the detail, otherwise the hint
    // does. Only text-id runs into its deadline, hence the short 1500 ms. An error without a
    // message shows "?", a reply without tools is an empty list and no failure, and a flood on
    // standard error must not block the exchange.
    const std::vector<Case> cases = {
        {"good", 20s, good, "", true},
        {"exit-stderr", 20s, nullptr, no_response + "falta API_KEY", true},
        {"exit-quiet", 20s, nullptr, hint, true},
        {"text-id", 1500ms, nullptr, hint, false},
        {"error-no-message", 20s, nullptr, "[MCP_SERVER_ERROR] El servidor respondió con error: ?", true},
        {"no-tools", 20s, ordered_json::array(), "", true},
        {"close-stdout", 20s, nullptr, hint, true},
        {"flood-stdout", 20s, nullptr, hint, true},
        {"flood-stderr", 20s, good, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const auto start = Clock::now();
        auto answer = test(stdio(c.mode), {}, c.deadline);
        const auto took = Clock::now() - start;
        if (!c.tools.is_null()) {
            ASSERT_TRUE(answer) << text_of(answer.error());
            EXPECT_EQ(*answer, c.tools);
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(text_of(answer.error()), c.error);
        }
        // Ten seconds is half the long deadline: generous for a slow machine, yet it still tells
        // an early answer from a timeout. The other branch proves that the probe did not give up
        // too soon.
        if (c.at_once) EXPECT_LT(took, 10s);
        else EXPECT_GE(took, c.deadline);
    }
}

TEST_F(McpServerTest, ToolsKeepTheServerOrderWithCutDescriptionsAndKinds) {
    auto answer = test(stdio("tools"));
    ASSERT_TRUE(answer) << text_of(answer.error());
    ASSERT_EQ(answer->size(), 6u) << answer->dump();
    const auto& longest = (*answer)[0];
    EXPECT_EQ(longest["name"], "largo");
    EXPECT_EQ(longest["description"], std::string(200, 'a')) << "200 characters of 600";
    // The kind comes from the tool's annotations. Two false hints give "escritura", and so does
    // the destructive hint alone when it is true. When that hint alone is false, when a hint is
    // text instead of a boolean, or when there are no annotations, the kind stays empty instead of
    // being guessed.
    const std::vector<std::pair<std::string, std::string>> kinds = {
        {"ambos_falsos", "escritura"}, {"solo_destructivo_falso", ""}, {"solo_destructivo", "escritura"},
        {"pista_texto", ""},           {"sin_anotaciones", ""}};
    // Index 0 is the tool with the long description, so the pairs start at 1.
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ((*answer)[i + 1]["name"], kinds[i].first);
        EXPECT_EQ((*answer)[i + 1]["kind"], kinds[i].second) << kinds[i].first;
        EXPECT_EQ((*answer)[i + 1]["description"], "");
    }
    EXPECT_EQ(answer->at(0).items().begin().key(), "name") << "keys in order: name, description, kind";
}

TEST_F(McpServerTest, DescriptionsAreCutByCharactersNotBytes) {
    // Two bytes in UTF-8, so the 250 letters take 500 bytes. A cut at 200 bytes would leave only
    // 100 letters, and a cut at an odd byte would split one.
    const std::string accented = "ñ";
    std::string text;
    for (int i = 0; i < 250; ++i) text += accented;
    auto tools = parse_mcp_tools(ordered_json{{"tools", {{{"name", "t"}, {"description", text}}}}});
    std::string expected;
    for (int i = 0; i < 200; ++i) expected += accented;
    EXPECT_EQ(tools[0]["description"], expected);
}

TEST_F(McpServerTest, TheChildGetsOnlyItsDeclaredValuesInTheTemporaryFolderAndItsGroupEnds) {
    savrun::testing::ScopedEnv env;
    // Set in the test's own environment, which a child would inherit by default. Neither is
    // declared by the server, so neither may reach it.
    env.set("ANTHROPIC_API_KEY", "no-debe-llegar").set("OPENAI_API_KEY", "tampoco");
    ASSERT_TRUE(core::write_secret(me_.user_id, "prueba", "GUARDADA", "del-almacen"));
    ASSERT_TRUE(core::write_secret(me_.user_id, "prueba", "Authorization", "Bearer secreto"));
    const auto record_file = scratch_.path() / "record.txt";
    auto server = stdio("record", record_file.string());
    // One variable for each source: one stored, one given in the call, one with no value anywhere
    // and one whose value has a NUL. An environment entry ends at its first NUL, so the last is
    // left out whole.
    server.env_keys = {"GUARDADA", "DADA", "SIN_VALOR", "CON_NUL"};
    server.has_auth = true;
    // Counted after the two writes above, so that a difference at the end can only come from the
    // probe.
    const std::size_t stored_before = keyring_->user_names().size();

    // The empty GUARDADA stands for a field left blank and must not hide the stored value.
    // Authorization is accepted because has_auth is set, but a stdio server doesn't get it in its
    // environment.
    auto answer = test(server, {{"GUARDADA", ""},
                                {"DADA", "escrita"},
                                {"CON_NUL", std::string("antes\0despues", 13)},
                                {"Authorization", "Bearer otro"}});
    ASSERT_TRUE(answer) << text_of(answer.error());

    const auto record = read_record(record_file);
    const auto names = env_names(record);
    EXPECT_EQ(env_value(record, "GUARDADA"), "del-almacen") << "an empty given value leaves the stored one";
    EXPECT_EQ(env_value(record, "DADA"), "escrita");
    EXPECT_FALSE(names.contains("SIN_VALOR"));
    EXPECT_FALSE(names.contains("CON_NUL")) << "never cut short at its NUL";
    EXPECT_FALSE(names.contains("Authorization"));
    EXPECT_FALSE(names.contains("ANTHROPIC_API_KEY"));
    EXPECT_FALSE(names.contains("OPENAI_API_KEY"));
    // These two are there although the server didn't declare them, so the environment is not made
    // of declared values alone.
    EXPECT_TRUE(names.contains("CLAUDE_CONFIG_DIR"));
    EXPECT_TRUE(names.contains("CODEX_HOME"));
    EXPECT_EQ(record.find("cwd")->second, core::system_temp_dir().string());
    std::vector<std::string> lines;
    auto [from, to] = record.equal_range("line");
    for (auto it = from; it != to; ++it) lines.push_back(it->second);
    // The exact lines in their order: initialize with id 1, the notification without an id since
    // it expects no answer, then tools/list with id 2. The text is compared whole, so a change in
    // key order or protocol version shows up here.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"savrun","version":"1"}}})",
                         R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                         R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"}));
    // The pid the server recorded is used as its group's id. Success must clean up just as a
    // timeout does.
    EXPECT_TRUE(group_gone(std::stoi(record.find("pid")->second))) << "the good reply's server is gone too";
    EXPECT_EQ(keyring_->user_names().size(), stored_before) << "nothing stored by the test";
    EXPECT_EQ(core::read_secret(me_.user_id, "prueba", "GUARDADA"), "del-almacen");
    // A value typed for the test is used for that one start and not kept.
    EXPECT_EQ(core::read_secret(me_.user_id, "prueba", "DADA"), std::nullopt);
}

TEST_F(McpServerTest, ASetsidGrandchildHoldingTheOutputIsEndedWithTheTree) {
    const auto pid_file = scratch_.path() / "grandchild.txt";
    const auto start = Clock::now();
    // After setsid the grandchild is in a session and a group of its own, so a signal to the
    // server's group misses it. It also keeps the output open, so the end of the server alone
    // doesn't close the pipe. The deadline is short because no answer is expected.
    auto answer = test(stdio("grandchild", pid_file.string()), {}, 1500ms);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code(), "MCP_SERVER_NO_RESPONSE");
    EXPECT_LT(Clock::now() - start, 10s);
    std::ifstream in(pid_file);
    int grandchild = 0;
    // Proves that the grandchild really started. Without a pid the last check would mean nothing.
    ASSERT_TRUE(in >> grandchild);
    // Re-parented away from the test, it may linger as a zombie until its
    // new parent reaps it.
    EXPECT_TRUE(savrun::testing::process_ended(grandchild));
}

TEST_F(McpServerTest, ArgumentsAreCheckedBeforeAnythingStarts) {
    auto server = stdio("good");
    server.env_keys = {"API_KEY"};
    struct Case {
        const char* name;
        McpServer server;
        McpSecrets secrets;
        std::string expected;  // empty: the tools come back
    };
    // Each variant copies the same working record and changes one field, so the error can only
    // come from that field.
    auto upper = server;
    upper.transport = "STDIO";
    auto no_auth = server;
    no_auth.has_auth = false;
    auto bad_name = server;
    bad_name.name = "a.b";
    auto templated = server;
    templated.command = kFake + " ${HOME}";
    // Variable names are compared with their case: api_key is not the declared API_KEY. A reserved
    // name gets the same text as an undeclared one. An Authorization value for a server without
    // auth is no error, and the tools still come back. The template row gives only the code, since
    // the comparison looks at the start of the text.
    const std::vector<Case> cases = {
        {"another letter case", server, {{"api_key", "x"}}, "Variable MCP reservada o no declarada"},
        {"undeclared", server, {{"OTRA", "x"}}, "Variable MCP reservada o no declarada"},
        {"reserved", server, {{"PATH", "x"}}, "Variable MCP reservada o no declarada"},
        {"authorization without auth", no_auth, {{"Authorization", "Bearer x"}}, ""},
        {"transport in capitals", upper, {}, "[MCP_UNKNOWN_TRANSPORT] Transporte desconocido: STDIO"},
        {"server name", bad_name, {}, "Nombre MCP inválido o variable reservada para identidad, perfiles o seguridad"},
        {"template", templated, {}, "[MCP_TEMPLATE_NOT_ALLOWED]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = test(c.server, c.secrets);
        if (c.expected.empty()) {
            EXPECT_TRUE(answer) << text_of(answer.error());
        } else {
            ASSERT_FALSE(answer);
            EXPECT_TRUE(text_of(answer.error()).starts_with(c.expected)) << text_of(answer.error());
        }
    }
}

TEST_F(McpServerTest, CommandLinesThatCannotRunAreRefusedWithoutAShell) {
    const auto not_executable = scratch_.path() / "plain.txt";
    std::ofstream(not_executable) << "echo hola\n";
    // A folder, a file without the execute permission, a path of over a million characters, and a
    // line that a shell would read as two commands. Without a shell, the last one starts echo with
    // "hola;", "touch" and the path as plain arguments.
    const std::vector<std::string> lines = {scratch_.path().string(), not_executable.string(),
                                            "/" + std::string(1 << 20, 'a'), "echo hola; touch " +
                                                                                 (scratch_.path() / "shell").string()};
    for (const auto& line : lines) {
        SCOPED_TRACE(line.substr(0, 80));
        McpServer server = stdio("good");
        server.command = line;
        auto answer = test(server, {}, 2s);
        // An error or an empty list is accepted, because the point is that no tools are reported.
        EXPECT_FALSE(answer && !answer->empty());
    }
    // Only a shell would have run touch, so the file's absence is the proof.
    EXPECT_FALSE(std::filesystem::exists(scratch_.path() / "shell")) << "no shell read the line";
}

TEST_F(McpServerTest, SignedOutIsRefusedFirst) {
    McpServer server = stdio("good");
    // The record is valid and the server would answer, so the refusal can only come from the
    // identity, which is not that of the signed-in account.
    auto answer = mcp_test({slots_, http_}, server, {}, core::Identity{"otra", 1});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code(), "IDENTITY_CHANGED");
}

TEST(McpNoResponse, TheDetailIsTheLastNonBlankLineOfStandardError) {
    const std::string long_line(400, 'l');
    // Lines are searched from the end and blank ones are passed over. The line break goes, with
    // its carriage return, but the spaces around the text stay, as the indented row shows. A last
    // line without a break counts too. The detail is cut at 300 characters, so 400 letters become
    // 300.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"x\nfalta API_KEY\n\n", "falta API_KEY"},
        {"", "Revisa el comando y las variables."},
        {" \n\t\r\n", "Revisa el comando y las variables."},
        {"primera\r\n  con sangría  \r\n", "  con sangría  "},
        {"sin salto", "sin salto"},
        {long_line, std::string(300, 'l')},
    };
    for (const auto& [stderr_text, detail] : cases)
        EXPECT_EQ(no_response_error(stderr_text).into_string(),
                  "[MCP_SERVER_NO_RESPONSE] El servidor no respondió. " + detail)
            << stderr_text;
}

TEST(McpToolsReply, ErrorsAndResults) {
    EXPECT_EQ(read_tools_reply(ordered_json::parse(R"({"id":2,"error":{"message":"no"}})")).error().into_string(),
              "[MCP_SERVER_ERROR] El servidor respondió con error: no");
    EXPECT_EQ(read_tools_reply(ordered_json::parse(R"({"id":2,"error":"texto","result":{"tools":[{"name":"t"}]}})"))
                  .value()
                  .size(),
              1u)
        << "an error that is not an object counts as none";
    // A reply with neither a result nor an error is read as a server without tools, not as a
    // failure.
    EXPECT_EQ(read_tools_reply(ordered_json::parse(R"({"id":2})")).value(), ordered_json::array());
}

// The reference servers of the protocol, over stdio.
class ReferenceServers : public McpServerTest {
protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running, so a machine without the
        // packages reports a skip and not a failure.
        if (!savrun::testing::mcp_peers_installed()) GTEST_SKIP() << "npm ci in tests/fakes/mcp_peers has not run";
    }
    static std::string node_script(std::string_view package) {
        return (savrun::testing::kMcpPeers / "node_modules/@modelcontextprotocol" / package / "dist/index.js").string();
    }
};

TEST_F(ReferenceServers, EverythingOverStdioAndOverHttpListsTheSameTools) {
    McpServer server;
    server.name = "everything";
    server.transport = "stdio";
    server.command = "node " + node_script("server-everything") + " stdio";
    const auto start = Clock::now();
    auto over_stdio = test(server);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    ASSERT_TRUE(over_stdio) << text_of(over_stdio.error());
    // Only for the log: the time is printed and not checked, since starting node varies between
    // machines.
    std::printf("mcp_test over stdio against server-everything: %lld ms\n", static_cast<long long>(took.count()));
    ASSERT_FALSE(over_stdio->empty());
    std::vector<std::string> names;
    for (const auto& tool : *over_stdio) names.push_back(tool["name"]);
    EXPECT_NE(std::find(names.begin(), names.end(), "echo"), names.end());

    // The same package again, this time started by the test as an HTTP server. It must be ready
    // before its address is used.
    savrun::testing::McpPeer peer(savrun::testing::kMcpPeers /
                                      "node_modules/@modelcontextprotocol/server-everything/dist/index.js",
                                  {"streamableHttp"});
    ASSERT_TRUE(peer.ready());
    McpServer remote;
    remote.name = "everything";
    remote.transport = "http";
    remote.url = peer.url("/mcp");
    auto over_http = test(remote);
    ASSERT_TRUE(over_http) << text_of(over_http.error());
    std::vector<std::string> remote_names;
    for (const auto& tool : *over_http) remote_names.push_back(tool["name"]);
    // Compares the lists as vectors, so the order must match as well as the names.
    EXPECT_EQ(remote_names, names);
}

TEST_F(ReferenceServers, FilesystemReadToolsReadAndWriteToolsWrite) {
    McpServer server;
    server.name = "archivos";
    server.transport = "stdio";
    // The scratch folder is passed as the server's argument. The tools are only listed, so nothing
    // is written there.
    server.command = "node " + node_script("server-filesystem") + " " + scratch_.path().string();
    auto answer = test(server);
    ASSERT_TRUE(answer) << text_of(answer.error());
    std::map<std::string, std::string> kinds;
    // Reading a missing key from this map gives an empty string, so a tool the server no longer
    // offers fails the checks below just as a wrong kind does.
    for (const auto& tool : *answer) kinds[tool["name"]] = tool["kind"];
    EXPECT_EQ(kinds["read_text_file"], "lectura");
    EXPECT_EQ(kinds["list_directory"], "lectura");
    EXPECT_EQ(kinds["write_file"], "escritura");
    EXPECT_EQ(kinds["move_file"], "escritura");
}

}  // namespace
}  // namespace savrun::mcp
