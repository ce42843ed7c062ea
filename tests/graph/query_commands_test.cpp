// The window's questions as commands: the account checks and lock, the map
// read safely, and the questions put to a stand-in of graphify on a private
// PATH (its arguments, working folder, answers, failures and deadline).
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/refreshed_path.h"
#include "graph/commands.h"
#include "support/mcp_peer.h"
#include "support/processes.h"
#include "support/scoped_env.h"
#include "support/signed_in.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"

namespace savrun::graph {
namespace query_commands_test {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Two functions labelled run, a file node and a node the tool may name.
constexpr const char* kMap =
    R"({"nodes":[)"
    R"({"id":"r1","label":"run","source_file":"src/a.py","file_type":"code"},)"
    R"({"id":"r2","label":"run","source_file":"src/b.py","file_type":"code","source_location":"3"},)"
    R"({"id":"app","label":"app.ts","source_file":"src/app.ts","file_type":"code"}],)"
    R"("edges":[{"source":"r1","target":"r2","relation":"calls"},{"source":"app","target":"r1","relation":"calls"}]})";

std::vector<nlohmann::json> read_calls(const fs::path& file) {
    std::vector<nlohmann::json> calls;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) calls.push_back(nlohmann::json::parse(line));
    return calls;
}

class GraphQueries : public testing::SignedInTest {
protected:
    void SetUp() override {
        SignedInTest::SetUp();
        env_.set("HOME", home_.path().string());
        // The private folder comes first, so a copy placed there wins over any tool of the same
        // name in the system folders. Those stay on the list for the shell and other basics.
        core::store_refreshed_path(bin_.path().string() + ":/usr/bin:/bin");
        project_ = project_dir_.path().string();
    }
    void TearDown() override {
        core::store_refreshed_path(saved_path_.value_or(""));
        SignedInTest::TearDown();
    }

    void install_graphify() {
        fs::copy_file(fs::path(SAVRUN_TEST_BIN_DIR) / "fake_graphify", bin_.path() / "graphify",
                      fs::copy_options::overwrite_existing);
    }
    void graphify_behaves(const nlohmann::json& control) {
        testing::write_file(home_.path() / "graphify-fake.json", control.dump());
    }
    void write_map(const std::string& text = kMap) { testing::write_file(graph_json_path(project_), text); }
    std::vector<nlohmann::json> calls() const { return read_calls(home_.path() / "graphify-calls.jsonl"); }
    void install_mcp_server() {
        fs::copy_file(fs::path(SAVRUN_TEST_BIN_DIR) / "fake_graphify_mcp", bin_.path() / "graphify-mcp",
                      fs::copy_options::overwrite_existing);
    }
    void mcp_server_behaves(const nlohmann::json& control) {
        testing::write_file(home_.path() / "graphify-mcp-fake.json", control.dump());
    }
    std::vector<nlohmann::json> mcp_calls() const { return read_calls(home_.path() / "graphify-mcp-calls.jsonl"); }
    // Every process a server start recorded has ended.
    bool mcp_processes_ended() const {
        // Each process gets up to 100 probes 20 ms apart, about two seconds, because a killed
        // process may take a moment to disappear. The first one still alive after that is killed
        // here, so it does not outlive the test, and the answer is false without looking at the
        // rest.
        for (const auto& call : mcp_calls())
            for (const pid_t pid : call["pids"].get<std::vector<pid_t>>()) {
                bool ended = false;
                // The pause sits in the loop's step, so it follows every probe, even the
                // successful one.
                for (int i = 0; i < 100 && !ended; ++i, std::this_thread::sleep_for(20ms)) ended = testing::process_ended(pid);
                if (!ended) {
                    ::kill(pid, SIGKILL);
                    return false;
                }
            }
        return true;
    }
    Result<Json> ask(const std::string& question, std::uint64_t budget = 1500) {
        return graph_query(maps_, project_, question, budget, me_);
    }
    // Looks for an entry under the file's present modification time. When the file has no readable
    // time, the answer is false without asking the cache.
    bool cached() {
        std::error_code ec;
        const auto path = graph_json_path(project_);
        const auto modified = fs::last_write_time(path, ec);
        return !ec && maps_.cache.find(path, modified) != nullptr;
    }

    // Initialised while the fixture is constructed, hence before SetUp stores the private PATH;
    // reading it any later would save the wrong value.
    std::optional<std::string> saved_path_ = core::refreshed_path();
    testing::TempDir home_;
    testing::TempDir bin_;
    testing::TempDir project_dir_;
    testing::ScopedEnv env_;
    // Belongs to one test: googletest builds a new fixture for each, so a shortened deadline, a
    // hook or a cached map does not reach the next test.
    CodeMaps maps_;
    std::string project_;
};

// --- the map's digest -------------------------------------------------------

TEST_F(GraphQueries, MapReadsTheFileSafelyWhateverTop) {
    // A missing file, a duplicated id, a relative project and a symbolic link all give this same
    // text, so the shared message tells the user nothing about the cause.
    const std::string unsafe = "[GRAPH_READ_UNSAFE] No se pudo leer el mapa de forma segura";
    EXPECT_EQ(graph_map(maps_, project_, 0, me_).error().into_string(), unsafe) << "no map";
    // Both nodes carry the id "a", which is what makes this map invalid.
    write_map(R"({"nodes":[{"id":"a","label":"a"},{"id":"a","label":"a"}],"edges":[]})");
    // A top of 0 needs no nodes, yet the bad map is still reported: the file is read and checked
    // whatever the count.
    EXPECT_EQ(graph_map(maps_, project_, 0, me_).error().into_string(), unsafe) << "invalid map";
    EXPECT_EQ(graph_map(maps_, project_, 10, me_).error().into_string(), unsafe);
    EXPECT_EQ(graph_map(maps_, "relative", 10, me_).error().into_string(), unsafe);

    write_map();
    EXPECT_EQ(graph_map(maps_, project_, 0, me_)->dump(), "[]");
    // r1 is an end of both edges, so it has 2 connections; r2 and app have one each, and the limit
    // of 2 leaves app out. The ":3" is r2's source_location, which r1 lacks.
    EXPECT_EQ(*graph_map(maps_, project_, 2, me_),
              Json({"run — src/a.py (2 conexiones)", "run — src/b.py:3 (1 conexiones)"}));
    // Linked into place: refused.
    fs::rename(graph_json_path(project_), project_dir_.path() / "real.json");
    // The link leads to the very bytes that were accepted above, so the refusal can only come from
    // the link. The rename has to come first, since a link cannot be created over an existing
    // name.
    fs::create_symlink(project_dir_.path() / "real.json", graph_json_path(project_));
    EXPECT_EQ(graph_map(maps_, project_, 10, me_).error().into_string(), unsafe);
}

// --- the account -----------------------------------------------------------------

TEST_F(GraphQueries, ReplacedAccountLoadsNothing) {
    write_map();
    // Copied before the second sign-in, so the queries below carry an identity that is no longer
    // the current one.
    const core::Identity before = me_;
    sign_in(testing::kTestOther);
    // graphify is not installed here, yet graph_query must also answer with the identity text: the
    // account is checked before the tool is looked for.
    const std::function<Result<Json>()> queries[] = {
        [&] { return graph_map(maps_, project_, 10, before); },
        [&] { return graph_node(maps_, project_, "r1", before); },
        [&] { return graph_modules(maps_, project_, 8, before); },
        [&] { return graph_search(maps_, project_, "", 12, before); },
        [&] { return graph_overview(maps_, project_, before); },
        [&] { return graph_query(maps_, project_, "q", 1500, before); },
    };
    for (const auto& query : queries) {
        const auto refused = query();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().into_string(), testing::kIdentityChangedText);
        // Checked after every query, so the first one that loads the map for a stale identity is
        // the one that fails.
        EXPECT_FALSE(cached());
    }
    // The counterpart of the loop: with the current identity the same map does get cached, which
    // shows that cached() can tell the difference.
    ASSERT_TRUE(graph_overview(maps_, project_, me_));
    EXPECT_TRUE(cached());
    (void)core::set_current_account(std::nullopt);
    // No identity given and no account signed in must not pass as a match; it has its own error.
    EXPECT_EQ(graph_node(maps_, project_, "r1", std::nullopt).error().into_string(), testing::kAccountRequiredText);
}

// Each query calls the answer_built hook with its answer ready but not yet returned. From there
// another thread tries to switch the account and must stay blocked until the query is over, so an
// answer cannot be handed out under a different account.
TEST_F(GraphQueries, AccountChangeWaitsForTheAnswer) {
    write_map();
    const std::function<Result<Json>()> queries[] = {
        [&] { return graph_map(maps_, project_, 10, me_); },
        [&] { return graph_node(maps_, project_, "r1", me_); },
        [&] { return graph_modules(maps_, project_, 8, me_); },
        [&] { return graph_search(maps_, project_, "", 12, me_); },
        [&] { return graph_overview(maps_, project_, me_); },
    };
    for (const auto& query : queries) {
        // The previous round ended with the other account signed in, so every round has to start
        // from the first one again.
        sign_in(testing::kTestUser);
        // Declared outside the hook on purpose: the destructor of a future from std::async waits
        // for its task. Inside the hook it would wait for a change that itself waits for the
        // query, and neither would finish.
        std::future<Result<void>> change;
        bool waited = false;
        maps_.answer_built = [&] {
            change = std::async(std::launch::async, [] { return core::set_current_account(testing::kTestOther); });
            // Still unfinished after 300 ms counts as blocked. A change that got through would be
            // ready well within that time.
            waited = change.wait_for(300ms) == std::future_status::timeout;
        };
        EXPECT_TRUE(query());
        EXPECT_TRUE(waited);
        // Once the query has returned, the waiting change must go through and succeed.
        EXPECT_TRUE(change.get());
    }
}

// --- node details ----------------------------------------------------------------

TEST_F(GraphQueries, NodeAndMapFailures) {
    EXPECT_FALSE(graph_node(maps_, project_, "r1", me_)) << "no map";
    write_map();
    const auto detail = graph_node(maps_, project_, "r2", me_);
    ASSERT_TRUE(detail) << detail.error();
    // r2 is the target of the "calls" edge from r1, so its first group lists callers.
    EXPECT_EQ((*detail)["groups"][0]["label"], "Llamado por");
    EXPECT_EQ(graph_node(maps_, project_, "gone", me_).error().into_string(),
              "[GRAPH_NODE_GONE] Ese nodo ya no está en el mapa");
    // The id is a number instead of a string. A node question reports this as a failed read,
    // unlike the digest, which answers with its "unsafe" text.
    write_map(R"({"nodes":[{"id":7}],"edges":[]})");
    EXPECT_EQ(graph_node(maps_, project_, "r1", me_).error().into_string(),
              "[GRAPH_READ_FAILED] No se pudo leer el mapa del código");
}

// --- questions to graphify --------------------------------------------------------

TEST_F(GraphQueries, QueryWithoutToolOrMapStartsNothing) {
    // Tool and map are both missing; the tool is the one reported, so it is checked first.
    EXPECT_EQ(ask("q").error().into_string(), "[GRAPH_CLI_MISSING] graphify no está instalado") << "map missing too";
    install_graphify();
    const std::string no_map = "[GRAPH_NO_MAP] Este proyecto todavía no tiene mapa del código";
    EXPECT_EQ(ask("q").error().into_string(), no_map);
    // The path now exists but is not a regular file, so a mere existence check would let it
    // through.
    fs::create_directories(graph_json_path(project_));
    EXPECT_EQ(ask("q").error().into_string(), no_map) << "a folder named graph.json";
    EXPECT_TRUE(calls().empty());
}

TEST_F(GraphQueries, QueryPassesOneArgumentPerValue) {
    install_graphify();
    write_map();
    // Seven bytes on disk give the rawTokens of 1 expected below, at four to a token and rounded
    // down. It is the only mentioned file that exists in the project, hence files is 1 although
    // the answer names it twice, once with a backslash.
    testing::write_file(project_dir_.path() / "src" / "app.ts", std::string(7, 'x'));
    // Both functions are labelled run, so only the source and line in the brackets single out r2.
    // The repeated line must not add a second node, and "missing" matches none.
    const std::string answer =
        "Se valida en run.\n"
        "NODE run [src=src/b.py loc=3]\n"
        "NODE run [src=src/b.py loc=3]\n"
        "NODE missing\n"
        "Ver src=src/app.ts:12, y src\\app.ts; ../x.rs ñññ\n";
    graphify_behaves({{"stdout", "\n  " + answer + "  \n"}, {"exit", 3}});
    // The outer spaces, among them the ideographic U+3000, are trimmed while the inner line break
    // stays. A budget of 0 is raised to 200.
    const auto result = ask("  ¿Dónde se valida\nel login?\u3000", 0);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["text"], answer.substr(0, answer.size() - 1)) << "the answer despite the exit status";
    ASSERT_EQ((*result)["nodes"].size(), 1u);
    EXPECT_EQ((*result)["nodes"][0]["id"], "r2");
    // The trimmed answer has 142 bytes but 139 characters, as each ñ takes two bytes in UTF-8. 139
    // / 4 gives 34, where counting bytes would give 35.
    EXPECT_EQ((*result)["tokens"], (answer.size() - 1 - 3) / 4) << "characters, not bytes";
    EXPECT_EQ((*result)["rawTokens"], 1);
    EXPECT_EQ((*result)["files"], 1);

    const auto made = calls();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]["args"], nlohmann::json({"query", "¿Dónde se valida\nel login?", "--budget", "200", "--graph",
                                               graph_json_path(project_).string()}));
    EXPECT_EQ(made[0]["cwd"], project_);
    EXPECT_EQ(made[0]["PYTHONIOENCODING"], "utf-8");

    graphify_behaves({{"stdout", "x"}});
    // Budgets are held between 200 and 8000: 199 becomes 200 and 20000 becomes 8000. Questions
    // that look like options or shell code must arrive unchanged as a single argument, and a blank
    // one as an empty argument, so the count stays at six.
    const struct {
        std::string question;
        std::uint64_t budget;
        std::string sent_question;
        std::string sent_budget;
    } cases[] = {
        {"--graph /etc/passwd", 1500, "--graph /etc/passwd", "1500"},
        {"-h", 20000, "-h", "8000"},
        {"   ", 199, "", "200"},
        {std::string(100'000, 'q') + " $(rm -rf ~) ;|", 8000, std::string(100'000, 'q') + " $(rm -rf ~) ;|", "8000"},
    };
    for (const auto& c : cases) {
        // The log grows with every start, so it is emptied for at(0) to be this round's call.
        fs::remove(home_.path() / "graphify-calls.jsonl");
        ASSERT_TRUE(ask(c.question, c.budget)) << c.sent_question.substr(0, 40);
        const auto args = calls().at(0)["args"];
        ASSERT_EQ(args.size(), 6u);
        EXPECT_EQ(args[1], c.sent_question);
        EXPECT_EQ(args[3], c.sent_budget);
        EXPECT_EQ(args[5], graph_json_path(project_).string());
    }
}

TEST_F(GraphQueries, QueryOfAMegabyteIsRefusedByTheSystem) {
    install_graphify();
    write_map();
    graphify_behaves({{"stdout", "x"}});
    const auto refused = ask(std::string(1 << 20, 'q'));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("Argument list too long"), std::string::npos) << refused.error();
    EXPECT_TRUE(calls().empty());
}

TEST_F(GraphQueries, QueryWithoutAnswerNamesTheLastLineOfItsErrors) {
    install_graphify();
    write_map();
    // An answer of nothing but white space counts as none, whatever the exit status. The reason is
    // then the last line of stderr: a carriage return is taken off as part of the line end, but
    // the space after "dos" is kept.
    const struct {
        nlohmann::json control;
        std::string reason;
    } cases[] = {
        {{{"stdout", " \n\t\u3000"}}, "sin detalle"},
        {{{"stderr", "aviso\nTraceback\nValueError: x\n"}, {"exit", 1}}, "ValueError: x"},
        {{{"stderr", "uno\r\ndos \r\n"}}, "dos "},
    };
    for (const auto& c : cases) {
        graphify_behaves(c.control);
        const auto failed = ask("q");
        ASSERT_FALSE(failed);
        // The reason appears twice, inside the message and as a separate parameter.
        EXPECT_EQ(failed.error(), base::AppError("GRAPH_QUERY_NO_REPLY", "graphify no respondió: " + c.reason)
                                      .param("motivo", c.reason));
    }
}

TEST_F(GraphQueries, QueryToolThatFloodsOrHangsIsKilledWithItsTree) {
    install_graphify();
    write_map();
    // 1600 blocks of 64 KiB are 100 MiB, far past the 4 MiB allowed per channel.
    graphify_behaves({{"stdout", std::string(64 * 1024, 'x')}, {"stdoutRepeat", 1600}});
    const auto flooded = ask("q");
    ASSERT_FALSE(flooded);
    EXPECT_EQ(flooded.error().message(), "Salida del proceso supera 4 MiB por canal");

    // Shortened only now, so the flood above is stopped by its size and not by this deadline.
    maps_.query_deadline_seconds = 1;
    graphify_behaves({{"sleepMs", 60'000}, {"grandchild", true}});
    const auto started = std::chrono::steady_clock::now();
    const auto hung = ask("q");
    ASSERT_FALSE(hung);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(hung.error().message(), "El proceso excedió su plazo de espera");
    const pid_t grandchild = std::stoi(testing::slurp(home_.path() / "graphify-grandchild.pid"));
    bool ended = false;
    // Killing only the direct child would leave the grandchild running. It gets about two seconds
    // to disappear.
    for (int i = 0; i < 100 && !ended; ++i, std::this_thread::sleep_for(20ms)) ended = testing::process_ended(grandchild);
    EXPECT_TRUE(ended);
    if (!ended) ::kill(grandchild, SIGKILL);
}

TEST_F(GraphQueries, QueryStopsWhenTheAccountChanges) {
    install_graphify();
    write_map();
    graphify_behaves({{"sleepMs", 20'000}, {"stdout", "late"}});
    // The change comes while the tool is still running. The query therefore has to notice it
    // during the wait, well before the 20 seconds are up and the late answer arrives.
    std::thread change([this] {
        std::this_thread::sleep_for(400ms);
        sign_in(testing::kTestOther);
    });
    const auto started = std::chrono::steady_clock::now();
    const auto failed = ask("q");
    // Joined before any ASSERT: a failing one returns from the test, and destroying a thread that
    // is still joinable ends the whole program.
    change.join();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().into_string(), testing::kIdentityChangedText);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

// --- the check of graphify's MCP server ------------------------------------------

TEST_F(GraphQueries, McpCheckWithoutServerOrMapStartsNothing) {
    EXPECT_EQ(graph_mcp_check(maps_, project_, me_).error().into_string(), "[GRAPH_MCP_NOT_INSTALLED] graphify-mcp no está instalado")
        << "map missing too";
    install_mcp_server();
    EXPECT_EQ(graph_mcp_check(maps_, project_, me_).error().into_string(),
              "[GRAPH_CREATE_FIRST] Primero hay que crear el mapa del proyecto");
    fs::create_directories(graph_json_path(project_));
    EXPECT_EQ(graph_mcp_check(maps_, project_, me_).error().into_string(),
              "[GRAPH_CREATE_FIRST] Primero hay que crear el mapa del proyecto")
        << "a folder named graph.json";
    EXPECT_TRUE(mcp_calls().empty());
}

TEST_F(GraphQueries, McpCheckAnswersTheServersToolNamesOrWhyNot) {
    install_mcp_server();
    write_map();
    // Long enough for the modes that answer, which must finish within one second; the silent ones
    // use it up in full.
    maps_.mcp_check_deadline = 1500ms;
    const std::string missing =
        "[GRAPH_MCP_MISSING] graphify se instaló sin su servidor MCP. En una terminal: uv tool install "
        "\"graphifyy[mcp]\" --force";
    // A server that answers with an error counts as present with no tools, and one without its MCP
    // part gets the install hint. A silent one is reported with the last line of its stderr. The
    // grandchild cases check that more than the server itself is ended, after a success as well as
    // after a failure.
    const struct {
        nlohmann::json control;
        std::string answer;  // the tool names, or the error text
    } cases[] = {
        {{{"mode", "answer"}}, R"(["query_graph","get_node","shortest_path"])"},
        {{{"mode", "logs"}, {"grandchild", true}}, R"(["query_graph","get_node","shortest_path"])"},
        {{{"mode", "answer"}, {"tools", "ninguna"}}, "[]"},
        {{{"mode", "error"}}, "[]"},
        {{{"mode", "missing"}}, missing},
        {{{"mode", "silent"}, {"stderr", "aviso\nTraceback\r\nValueError: x\n"}, {"grandchild", true}},
         "[GRAPH_MCP_NO_REPLY] graphify-mcp no respondió: ValueError: x\n\x1fparams={\"motivo\":\"ValueError: x\"}"},
        {{{"mode", "silent"}}, "[GRAPH_MCP_NO_REPLY] graphify-mcp no respondió: sin detalle\n\x1fparams={\"motivo\":\"sin detalle\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control.dump());
        // On the first round there is no log yet; remove then just returns false.
        fs::remove(home_.path() / "graphify-mcp-calls.jsonl");
        mcp_server_behaves(c.control);
        const auto started = std::chrono::steady_clock::now();
        const auto checked = graph_mcp_check(maps_, project_, me_);
        const auto took = std::chrono::steady_clock::now() - started;
        // Success and failure are compared as text, so one column of the table serves both.
        EXPECT_EQ(checked ? checked->dump() : checked.error().into_string(), c.answer);
        if (c.control["mode"] != "silent") EXPECT_LT(took, 1s) << "answered without waiting for the deadline";
        const auto started_calls = mcp_calls();
        ASSERT_EQ(started_calls.size(), 1u);
        // One argument, the map; the application's own folder; Python told to speak UTF-8.
        EXPECT_EQ(started_calls[0]["args"], nlohmann::json::array({graph_json_path(project_).string()}));
        EXPECT_EQ(started_calls[0]["cwd"], fs::current_path().string());
        EXPECT_EQ(started_calls[0]["PYTHONIOENCODING"], "utf-8");
        EXPECT_TRUE(mcp_processes_ended()) << "the server's process group is gone";
    }
}

TEST_F(GraphQueries, McpCheckStopsTheServerWhenTheAccountChanges) {
    install_mcp_server();
    write_map();
    mcp_server_behaves({{"mode", "silent"}, {"grandchild", true}});
    std::thread change([this] {
        std::this_thread::sleep_for(400ms);
        sign_in(testing::kTestOther);
    });
    const auto started = std::chrono::steady_clock::now();
    const auto failed = graph_mcp_check(maps_, project_, me_);
    change.join();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().into_string(), testing::kIdentityChangedText);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_TRUE(mcp_processes_ended());
}

// The protocol's reference server, started under graphify-mcp's name.
TEST_F(GraphQueries, McpCheckListsTheToolsOfARealStdioServer) {
    if (!testing::mcp_peers_installed()) GTEST_SKIP() << "npm ci in tests/fakes/mcp_peers has not run";
    const auto script = testing::kMcpPeers / "node_modules/@modelcontextprotocol/server-everything/dist/index.js";
    // With exec, node takes the shell's place: the process that was started is the server itself,
    // on the same pipes, with no shell left in between.
    testing::write_file(bin_.path() / "graphify-mcp", "#!/bin/sh\nexec node '" + script.string() + "' stdio\n");
    fs::permissions(bin_.path() / "graphify-mcp", fs::perms::owner_all);
    write_map();
    const auto checked = graph_mcp_check(maps_, project_, me_);
    ASSERT_TRUE(checked) << checked.error().into_string();
    const auto names = checked->get<std::vector<std::string>>();
    // Only one name is looked for, so the server may gain or lose other tools without breaking
    // this test.
    EXPECT_NE(std::find(names.begin(), names.end(), "echo"), names.end());
}

}  // namespace query_commands_test
}  // namespace savrun::graph
