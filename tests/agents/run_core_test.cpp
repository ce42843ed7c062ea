// The run core end to end with the fake agent programs of tests/fakes
// (claude, codex, agy): linked into a PATH folder of the test, scripted
// through "<name>.json" there, each start recorded in "<name>.log".
#include "agents/agent_probes_internal.h"
#include "agents/run_core.h"

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agents/agent_args.h"
#include "agents/agent_probes.h"
#include "agents/commands.h"
#include "agents/run_core_internal.h"
#include "agents/run_files.h"
#include "core/keyring_entry.h"
#include "core/refreshed_path.h"
#include "platform/memory.h"
#include "recording_sink.h"
#include "support/memory_keyring.h"
#include "support/recorded.h"
#include "support/run_process.h"
#include "support/scoped_env.h"
#include "support/signed_in.h"
#include "support/temp_dir.h"

namespace savrun::agents {
namespace {

using core::AgentKind;
using nlohmann::json;

constexpr const char* kRunId = "run-1";

std::string claude_result(std::string_view text) {
    return json{{"type", "result"}, {"is_error", false}, {"result", text}, {"session_id", "ses-1"}}.dump();
}

class RunCore : public testing::SignedInTest {
protected:
    void SetUp() override {
        SignedInTest::SetUp();
        saved_path_ = core::refreshed_path();
        for (const char* name : {"claude", "codex", "agy"})
            std::filesystem::create_symlink(testing::fake_binary(name), bin_.path() / name);
        core::store_refreshed_path(bin_.path().string() + ":/usr/bin:/bin");
        runs_.register_run(kRunId, me_);
    }
    void TearDown() override {
        core::store_refreshed_path(saved_path_.value_or(""));
        SignedInTest::TearDown();
    }

    void script(const std::string& name, const json& value) {
        std::ofstream(bin_.path() / (name + ".json")) << value.dump();
    }
    std::vector<json> log(const std::string& name, std::string_view mode = "") const {
        std::vector<json> records;
        std::ifstream in(bin_.path() / (name + ".log"));
        for (std::string line; std::getline(in, line);) {
            auto record = json::parse(line);
            if (mode.empty() || record["mode"] == mode) records.push_back(std::move(record));
        }
        return records;
    }

    RunRequest request(AgentKind agent = AgentKind::Claude) const {
        RunRequest req;
        req.run_id = kRunId;
        req.agent = agent;
        req.cwd = project_.path().string();
        req.prompt = "Haz la tarea";
        req.timeout_secs = 30;
        return req;
    }
    RunCoreServices services() const {
        auto found = run_core_services([bin = bin_.path()](AgentKind kind) -> std::optional<std::filesystem::path> {
            auto path = bin / (kind == AgentKind::Antigravity ? "agy" : std::string(core::agent_name(kind)));
            if (!std::filesystem::exists(path)) return std::nullopt;
            return path;
        });
        found.probe_limits.status_seconds = 2;
        found.probe_limits.initialize = std::chrono::milliseconds(3000);
        found.collect_patience = std::chrono::milliseconds(2000);
        return found;
    }
    Result<RunResult> run(const RunRequest& req) {
        CoreRun core_run{RunContext{sink_, req.run_id, me_}, std::nullopt, code_map_};
        return run_core_job(req, core_run, runs_, services());
    }
    void subscription_confirmed() {
        // Other lines (a hook's output, a system message) come before the reply.
        script("claude", {{"initialize", {{"before", {"aviso", R"({"type":"system","subtype":"hook"})"}},
                                          {"response", {{"account", {{"apiProvider", "firstParty"}}}}}}},
                          {"runs", json::array({{{"out", {claude_result("hecho")}}}})}});
    }

    testing::ScopedMemoryKeyring store_;
    testing::TempDir bin_;
    testing::TempDir project_;
    std::optional<std::string> saved_path_;
    std::optional<std::string> code_map_;
    std::shared_ptr<testing::RecordingSink> sink_ = std::make_shared<testing::RecordingSink>();
    Runs runs_;
};

// ---- Refusals: nothing starts ----------------------------------------------

TEST_F(RunCore, RefusalsStartNothing) {
    auto grok = request(AgentKind::Grok);
    auto refused = run(grok);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "AGENTS_PROVIDER_PENDING");
    EXPECT_EQ(refused.error().message(),
              "Grok Build bloqueado: faltan pruebas de ACL, aislamiento de credenciales y permisos del CLI en "
              "Windows. Todavía no se puede usar en Savrun.");
    EXPECT_TRUE(refused.error().params().empty());

    std::ofstream(project_.path() / "archivo") << "x";
    for (const auto& cwd : {(project_.path() / "archivo").string(), (project_.path() / "no-existe").string()}) {
        auto req = request();
        req.cwd = cwd;
        auto missing = run(req);
        ASSERT_FALSE(missing) << cwd;
        EXPECT_EQ(missing.error().code(), "AGENTS_PROJECT_DIR_MISSING");
        EXPECT_EQ(missing.error().message(), "La carpeta del proyecto no existe: " + cwd);
        EXPECT_EQ(missing.error().into_string().find("carpeta") != std::string::npos, true);
    }

    std::filesystem::remove(bin_.path() / "claude");
    auto none = run(request());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code(), "AGENTS_CLI_NOT_FOUND");
    EXPECT_EQ(none.error().message(), "No se encontró el CLI `claude`");
    EXPECT_NE(none.error().into_string().find("cli"), std::string::npos);
    EXPECT_TRUE(log("claude").empty());
}

TEST_F(RunCore, CancelledBeforeLaunchStartsNothing) {
    runs_.registered.with_lock([](auto& table) { table[kRunId].cancel_mark = true; });
    auto result = run(request(AgentKind::Codex));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->failure, RunFailure::Cancelled);
    EXPECT_EQ(result->stderr_text, "No se lanzó: se detuvo el trabajo antes de empezar.");
    EXPECT_EQ(result->stdout_text, "");
    EXPECT_FALSE(result->exit_code);
    EXPECT_TRUE(log("codex").empty());
}

// ---- A Claude run with its subscription check ---------------------------------

TEST_F(RunCore, ClaudeRunsOnItsSubscriptionWithThePromptOnStandardInput) {
    subscription_confirmed();
    testing::ScopedEnv parent;
    parent.set("ANTHROPIC_API_KEY", "de-la-app");
    auto result = run(request());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->stdout_text, "hecho");
    EXPECT_FALSE(result->failure);
    EXPECT_EQ(result->exit_code, 0);
    EXPECT_EQ(result->session_id, "ses-1");

    ASSERT_EQ(log("claude", "status").size(), 1u);
    ASSERT_EQ(log("claude", "initialize").size(), 1u);
    EXPECT_EQ(log("claude", "initialize")[0]["stdin"], std::string(kClaudeInitializeLine));
    const auto runs = log("claude", "run");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["stdin"], "Haz la tarea");
    EXPECT_EQ(runs[0]["cwd"], project_.path().string());
    EXPECT_EQ(runs[0]["args"][0], "-p");
    EXPECT_FALSE(runs[0]["env"].contains("ANTHROPIC_API_KEY"));
    EXPECT_TRUE(runs[0]["env"]["CLAUDE_CONFIG_DIR"].get<std::string>().starts_with(tmp_.data().string()));
    EXPECT_TRUE(runs[0]["env"]["CODEX_HOME"].get<std::string>().starts_with(tmp_.data().string()));
}

struct SubscriptionCase {
    const char* name;
    json script;
    RunFailure failure;
    const char* message_part;
};

TEST_F(RunCore, SubscriptionCheckRefusesWithoutStartingTheAgent) {
    const std::vector<SubscriptionCase> cases = {
        {"signed out", {{"status", {{"out", R"({"loggedIn":false})"}}}}, RunFailure::Auth,
         "Claude no se lanzó: su CLI no tiene sesión en esta carpeta. Conéctalo con tu suscripción en Agentes."},
        {"another method", {{"status", {{"out", R"({"loggedIn":true,"authMethod":"api key!"})"}}}}, RunFailure::Api,
         "usa «apikey»: cobraría por API"},
        {"a failing status", {{"status", {{"out", "boom"}, {"exit", 3}}}}, RunFailure::Unconfirmed,
         "(El CLI terminó con error (código 3)). Revisa"},
        {"signed out as Claude Code 2.1.353 answers (exit 1)", {{"signed_out", true}}, RunFailure::Auth,
         "Claude no se lanzó: su CLI no tiene sesión en esta carpeta. Conéctalo con tu suscripción en Agentes."},
        {"an API key source", {{"initialize", {{"response", {{"account", {{"apiKeySource", "ANTHROPIC_API_KEY"}}}}}}}},
         RunFailure::Api, "usa «ANTHROPIC_API_KEY»"},
        {"a token source", {{"initialize", {{"response", {{"account", {{"apiProvider", "firstParty"}, {"tokenSource", "ANTHROPIC_AUTH_TOKEN"}}}}}}}},
         RunFailure::Api, "usa «ANTHROPIC_AUTH_TOKEN»"},
        {"another provider", {{"initialize", {{"response", {{"account", {{"apiProvider", "bedrock"}}}}}}}},
         RunFailure::Api, "usa «bedrock»"},
        {"no account", {{"initialize", {{"response", {{"models", json::array()}}}}}}, RunFailure::Unconfirmed,
         "Actualízalo con su instalador oficial"},
        {"an empty account", {{"initialize", {{"response", {{"account", json::object()}}}}}}, RunFailure::Unconfirmed,
         "(respuesta no reconocida)"},
        {"a refused initialize", {{"initialize", {{"subtype", "error"}}}}, RunFailure::Unconfirmed,
         "(Claude rechazó la petición initialize)"},
        {"a silent initialize", {{"initialize", {{"silent", true}}}}, RunFailure::Unconfirmed,
         "(el CLI terminó sin responder)"},
        {"a status slower than its limit", {{"status", {{"sleep_ms", 5000}}}}, RunFailure::Unconfirmed,
         "(El proceso excedió su plazo de espera)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(bin_.path() / "claude.log");
        script("claude", c.script);
        auto result = run(request());
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->failure, c.failure);
        EXPECT_NE(result->stderr_text.find(c.message_part), std::string::npos) << result->stderr_text;
        EXPECT_EQ(result->stdout_text, "");
        EXPECT_TRUE(log("claude", "run").empty());
    }
}

TEST_F(RunCore, AClaudeOnItsSubscriptionRunsWithoutAScriptedCheck) {
    script("claude", {{"runs", json::array({{{"out", {claude_result("hecho")}}}})}});
    auto result = run(request());
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->failure) << result->stderr_text;
    EXPECT_EQ(result->stdout_text, "hecho");
    EXPECT_EQ(log("claude", "run").size(), 1u);
}

TEST_F(RunCore, ARunCancelledWhileItWorksHasNoExitCode) {
    script("claude", {{"runs", json::array({{{"sleep_ms", 30000}}})}});
    std::thread cancel([this] {
        for (int i = 0; i < 500 && log("claude", "run").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(cancel_run(runs_, kRunId, me_), json(true));
    });
    auto result = run(request());
    cancel.join();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->failure, RunFailure::Cancelled);
    EXPECT_FALSE(result->exit_code);
}

TEST_F(RunCore, AStoredAnthropicKeySkipsTheCheck) {
    ASSERT_TRUE(core::write_secret(me_.user_id, core::kAgentSecretsNamespace, "ANTHROPIC_API_KEY", "sk-ant-guardada-1"));
    script("claude", {{"runs", json::array({{{"out", {claude_result("hecho")}}}})}});
    auto result = run(request());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->stdout_text, "hecho");
    EXPECT_TRUE(log("claude", "status").empty());
    const auto runs = log("claude", "run");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["env"]["ANTHROPIC_API_KEY"], "sk-ant-guardada-1");
}

TEST_F(RunCore, ACancelDuringTheProbesStartsNothing) {
    script("claude", {{"status", {{"sleep_ms", 800}}},
                      {"initialize", {{"response", {{"account", {{"apiProvider", "firstParty"}}}}}}}});
    std::thread cancel([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        runs_.registered.with_lock([](auto& table) { table[kRunId].cancel_mark = true; });
    });
    auto result = run(request());
    cancel.join();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->failure, RunFailure::Cancelled);
    EXPECT_EQ(result->stderr_text, std::string(kNotLaunchedText));
    EXPECT_TRUE(log("claude", "run").empty());
}

// ---- The result -------------------------------------------------------------

TEST_F(RunCore, AClaudeRunWithoutAnyTextGivesItsRawOutput) {
    const auto raw = json{{"type", "result"}, {"is_error", false}, {"result", ""}}.dump();
    script("claude", {{"initialize", {{"response", {{"account", {{"apiProvider", "firstParty"}}}}}}},
                      {"runs", json::array({{{"out", {raw}}}})}});
    auto result = run(request());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->stdout_text, raw + "\n");
    EXPECT_EQ(result->failure, RunFailure::Error);
    EXPECT_EQ(result->exit_code, 0);
}

// Claude Code without a network (its recorded lines): each retry is a
// progress line as it comes, and the run ends as a network failure that is
// not resumed, whether the program gave up or the run was stopped while it
// still waited.
TEST_F(RunCore, AClaudeRunDuringANetworkOutageShowsItsRetriesAndEndsOffline) {
    const auto recorded = testing::recorded("claude-2.1.358.recorded.json", "run offline");
    const auto lines = testing::recorded_lines("claude-2.1.358.recorded.json", "run offline", "stdout");
    ASSERT_EQ(lines.size(), 13u);
    struct Row {
        const char* name;
        json run;
        std::uint32_t timeout_secs;
        std::size_t retries;
    };
    const std::vector<std::string> first_six(lines.begin(), lines.begin() + 6);
    const Row rows[] = {
        {"the program gives up after ten retries", {{"out", lines}, {"exit", recorded.at("exit")}}, 30, 10},
        {"stopped by the time limit while it waits", {{"paced", json::array({{{"out", first_six}, {"sleep_ms", 30000}}})}},
         2, 5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(core::write_secret(me_.user_id, core::kAgentSecretsNamespace, "ANTHROPIC_API_KEY", "sk-ant-guardada-1"));
        script("claude", {{"runs", json::array({row.run})}});
        sink_ = std::make_shared<testing::RecordingSink>();
        auto req = request();
        req.timeout_secs = row.timeout_secs;
        auto result = run(req);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->failure, RunFailure::Network);
        EXPECT_EQ(result->stdout_text, "Sin conexión con Anthropic: revisa tu conexión a internet y vuelve a intentarlo.");
        std::vector<std::string> shown;
        for (const auto& [name, payload] : sink_->events())
            if (name == "agent-proc" && payload["kind"] == "warn") shown.push_back(payload["text"].get<std::string>());
        ASSERT_EQ(shown.size(), row.retries);
        EXPECT_EQ(shown.front(), "Sin conexión con Anthropic; reintento 1 de 10 en 1 s");
        EXPECT_EQ(shown.back(), row.retries == 10 ? "Sin conexión con Anthropic; reintento 10 de 10 en 38 s"
                                                  : "Sin conexión con Anthropic; reintento 5 de 10 en 9 s");
    }
}

// The fakes refuse what the real programs refuse, with their recorded
// words and exit codes: a flag a future version drops fails here first.
TEST_F(RunCore, TheFakesRefuseWhatTheRealProgramsRefuse) {
    struct Row {
        const char* program;
        std::vector<std::string> args;
        int exit;
        const char* err;
    };
    const Row rows[] = {
        {"claude", {"-p", "--verbose", "--sin-tal-opcion"}, 1, "error: unknown option '--sin-tal-opcion'\n"},
        {"codex", {"exec", "--sin-tal-opcion", "-"}, 2, "error: unexpected argument '--sin-tal-opcion' found\n"},
        {"codex", {"exec", "--disable", "sin_tal_funcion", "-"}, 1, "Error: Unknown feature flag: sin_tal_funcion\n"},
        {"codex", {"exec", "-c", "sin_tal_campo=1", "-"}, 1,
         "Error: unknown configuration field `sin_tal_campo` for -c/--config. Use a dedicated flag or set the key in "
         "config.toml.\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args[1]);
        const auto outcome = testing::run_program(bin_.path() / row.program, row.args, {"PATH=/usr/bin:/bin"});
        EXPECT_EQ(outcome.exit_code, row.exit);
        EXPECT_TRUE(outcome.err.starts_with(row.err)) << outcome.err;
    }
    // What Savrun gives them passes: a team run of Codex with its lockdown.
    auto req = request(AgentKind::Codex);
    req.team = TeamGrant{};
    script("codex", {{"runs", json::array({{{"out", {R"({"type":"item.completed","item":{"type":"agent_message","text":"hecho"}})",
                                                      R"({"type":"turn.completed"})"}}}})}});
    auto result = run(req);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->stdout_text, "hecho");
}

// Claude Code 2.1.358 resuming a session it no longer has (recorded): the
// run says the session was lost and hands back no session to resume.
TEST_F(RunCore, AClaudeSessionLostOnResumeIsSaidAndNotHandedBack) {
    const auto recorded = testing::recorded("claude-2.1.358.recorded.json", "resume of a lost session");
    ASSERT_TRUE(core::write_secret(me_.user_id, core::kAgentSecretsNamespace, "ANTHROPIC_API_KEY", "sk-ant-guardada-1"));
    script("claude", {{"runs", json::array({{{"out", json::array({recorded.at("stdout").get<std::string>()})},
                                             {"err", json::array({"No conversation found with session ID: "
                                                                  "3f2a9c1e-5b7d-4e8f-9a0b-1c2d3e4f5a6b"})},
                                             {"exit", recorded.at("exit")}}})}});
    auto req = request();
    req.resume = "3f2a9c1e-5b7d-4e8f-9a0b-1c2d3e4f5a6b";
    auto result = run(req);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->session_id, std::nullopt);
    EXPECT_EQ(result->failure, RunFailure::Error);
    EXPECT_EQ(result->stdout_text, "Error de Claude: la sesión que se iba a retomar ya no existe; vuelve a enviar la "
                                   "petición para empezar una nueva");
    const auto runs = log("claude", "run");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["args"].back(), "3f2a9c1e-5b7d-4e8f-9a0b-1c2d3e4f5a6b");
}

// Codex 0.177.3 signed out and offline (its recorded outputs): the answer
// is a Spanish sentence and the class says what happened.
TEST_F(RunCore, CodexSignedOutOrOfflineEndsWithItsClassAndASpanishAnswer) {
    const auto lines = testing::recorded_lines(testing::kCodexRecording, "exec offline", "stdout");
    struct Row {
        const char* name;
        json script;
        RunFailure failure;
        const char* answer;
    };
    const Row rows[] = {
        {"signed out", {{"signed_out", true}}, RunFailure::Auth,
         "Codex no trabajó: su CLI no tiene sesión en esta carpeta. Conéctalo con tu suscripción en Agentes."},
        {"still waiting for the network when the time is up",
         {{"runs", json::array({{{"paced", json::array({{{"out", lines}, {"sleep_ms", 30000}}})}}})}},
         RunFailure::Network, "Sin conexión con OpenAI: revisa tu conexión a internet y vuelve a intentarlo."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        script("codex", row.script);
        auto req = request(AgentKind::Codex);
        req.timeout_secs = 2;
        auto result = run(req);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->failure, row.failure);
        EXPECT_EQ(result->stdout_text, row.answer);
    }
}

// What the page receives of a run is one event: however an agent floods,
// its answer stays under 16 MiB, says where it was cut, and still carries
// what is taken from the output.
TEST_F(RunCore, AFloodingAgentsAnswerStaysUnderSixteenMebibytes) {
    // What these floods leave behind must not weigh on the tests after them
    // that measure memory: the heap is set up as the programs that run
    // agents set it up, and the live events are not kept (only the answer
    // is looked at here).
    platform::keep_large_blocks_apart();
    sink_->fail_with("no se guardan");
    const auto blank_result = json{{"type", "result"}, {"is_error", false}, {"result", ""}}.dump();
    const std::string answer_cut = "\n\n[La respuesta del agente pasaba de 8 MiB: se conserva solo su inicio]";
    const std::string stdout_cut = "[La salida de stdout del agente pasaba de 8 MiB: se conserva solo su final]\n";
    const std::string stderr_cut = "[La salida de stderr del agente pasaba de 4 MiB: se conserva solo su final]\n";
    const json answer_texts = {{"lines", 5000}, {"bytes", 4000}};  // 20 MB of them
    const std::string last_line = "000199999 " + std::string(189, 'z') + "\n";
    struct Case {
        const char* what;
        json run;
        std::string starts;  // the answer's text
        std::string ends;
        std::string err_starts;
        std::string err_ends;
    } cases[] = {
        {"plain lines on both streams and no answer: the end of each",
         {{"text_flood", {{"out", 200000}, {"err", 200000}, {"bytes", 200}}}},
         stdout_cut + "0",
         last_line,
         stderr_cut + "0",
         last_line},
        {"answer texts and a blank result: the start of the transcript",
         {{"flood", answer_texts}, {"out", {blank_result}}},
         "000000000 xxx",
         answer_cut},
        {"answer texts and then the result: the result",
         {{"flood", answer_texts}, {"out", {claude_result("fin")}}},
         "fin",
         "fin"},
        // Its line passes what is kept of standard output, yet is read whole.
        {"a result of 12 MiB: its start",
         {{"out", {claude_result(std::string(12 * 1024 * 1024, 'r'))}}},
         "rrrr",
         "rrrr" + answer_cut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        script("claude", {{"initialize", {{"response", {{"account", {{"apiProvider", "firstParty"}}}}}}},
                          {"runs", json::array({c.run})}});
        auto result = run(request());
        ASSERT_TRUE(result) << result.error();
        EXPECT_LT(run_result_json(*result).dump().size(), 16u * 1024 * 1024);
        const auto& out = result->stdout_text;
        const auto& err = result->stderr_text;
        EXPECT_TRUE(out.starts_with(c.starts)) << out.substr(0, 100);
        EXPECT_TRUE(out.ends_with(c.ends)) << out.substr(out.size() - std::min<std::size_t>(out.size(), 100));
        EXPECT_TRUE(err.starts_with(c.err_starts)) << err.substr(0, 100);
        EXPECT_TRUE(err.ends_with(c.err_ends));
        EXPECT_LE(err.size(), 4u * 1024 * 1024 + c.err_starts.size());
    }
}

TEST_F(RunCore, AntigravityWithoutAnAnswer) {
    claim_antigravity();
    script("agy", {{"runs", json::array({{{"out", {R"({"event":"result","result":{"status":"SUCCESS"}})"}}}})}});
    auto result = run(request(AgentKind::Antigravity));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->stdout_text, "Antigravity terminó sin dar una respuesta.");
    const auto runs = log("agy", "run");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["stdin"], R"({"event":"user","message":{"content":"Haz la tarea"}})"
                                "\n");
}

TEST_F(RunCore, AntigravityOfAnAccountThatDoesNotOwnItStartsNothing) {
    auto refused = run(request(AgentKind::Antigravity));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "AGY_OWNER_UNCLAIMED");
    EXPECT_TRUE(log("agy").empty());
}

TEST_F(RunCore, AntigravityRetriesOnceWithoutTheEffort) {
    claim_antigravity();
    const json invalid = {{"out", {R"({"event":"result","result":{"status":"ERROR","response":"","error":"invalid model selection"}})"}},
                          {"exit", 1}};
    const json answer = {{"out", {R"({"event":"result","result":{"status":"SUCCESS","response":"listo"}})"}}};
    auto req = request(AgentKind::Antigravity);
    req.effort = "high";
    req.model = "gemini-3-pro";

    script("agy", {{"runs", json::array({invalid, answer})}});
    auto retried = run(req);
    ASSERT_TRUE(retried) << retried.error();
    EXPECT_EQ(retried->stdout_text, "listo");
    auto runs = log("agy", "run");
    ASSERT_EQ(runs.size(), 2u);
    const auto has_arg = [](const json& record, std::string_view arg) {
        const auto args = record["args"].get<std::vector<std::string>>();
        return std::ranges::find(args, arg) != args.end();
    };
    EXPECT_TRUE(has_arg(runs[0], "--effort"));
    EXPECT_FALSE(has_arg(runs[1], "--effort"));
    EXPECT_TRUE(has_arg(runs[1], "--model"));

    std::filesystem::remove(bin_.path() / "agy.log");
    script("agy", {{"runs", json::array({invalid})}});
    auto twice = run(req);
    ASSERT_TRUE(twice) << twice.error();
    EXPECT_EQ(twice->failure, RunFailure::Error);
    EXPECT_EQ(twice->stdout_text, "Error de Antigravity: invalid model selection");
    EXPECT_EQ(log("agy", "run").size(), 2u);
}

TEST_F(RunCore, AnAccountSwitchDuringTheRunDropsItsOutput) {
    script("codex", {{"runs", json::array({{{"out", {R"({"type":"turn.completed"})"}}, {"sleep_ms", 1500}}})}});
    std::thread other([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        (void)core::set_current_account(std::string(testing::kTestOther));
    });
    auto result = run(request(AgentKind::Codex));
    other.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), "IDENTITY_CHANGED");
}

TEST_F(RunCore, ATeamRunGetsItsSettingsFileForTheRunOnly) {
    subscription_confirmed();
    auto req = request();
    req.run_id = "run_7/x-1";
    req.team = TeamGrant{{}, true};
    runs_.register_run(req.run_id, me_);
    const auto path = run_files_dir_path() + "/savrun-settings-run7x-1.json";

    auto result = run(req);
    ASSERT_TRUE(result) << result.error();
    const auto runs = log("claude", "run");
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_TRUE(runs[0]["files"].contains(path)) << runs[0]["files"].dump();
    EXPECT_EQ(runs[0]["files"][path], std::string(kTeamSettingsJson));
    EXPECT_EQ(kTeamSettingsJson.size(), 138u);
    EXPECT_FALSE(std::filesystem::exists(path));

    // Also after a run refused once the file was written.
    req.model = "mal modelo";
    auto refused = run(req);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "AGENTS_MODEL_INVALID");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(RunCore, ClaudeMcpFileIsWrittenInByteOrderAndRemoved) {
    subscription_confirmed();
    std::filesystem::create_symlink("/bin/true", bin_.path() / "graphify-mcp");
    std::ofstream(project_.path() / "graph.json") << "{}";
    code_map_ = (project_.path() / "graph.json").string();
    auto req = request();
    req.mcp_servers = {mcp::McpServer{"zeta", "sse", "", "https://z.example/sse", {}, false, "", {}},
                       mcp::McpServer{"Alfa", "stdio", "node server.js", "", {}, false, "", {}}};
    auto result = run(req);
    ASSERT_TRUE(result) << result.error();
    const auto runs = log("claude", "run");
    ASSERT_EQ(runs.size(), 1u);
    const auto path = run_files_dir_path() + "/savrun-mcp-run-1.json";
    ASSERT_TRUE(runs[0]["files"].contains(path)) << runs[0]["args"].dump();
    const std::string content = runs[0]["files"][path];
    const std::string expected =
        R"({"mcpServers":{"Alfa":{"args":["server.js"],"command":")" +
        (core::find_in_path("node") ? core::find_in_path("node")->string() : std::string("node")) +
        R"(","env":{}},"graphify":{"args":[")" + *code_map_ + R"("],"command":")" +
        (bin_.path() / "graphify-mcp").string() +
        R"("},"zeta":{"headers":{},"type":"sse","url":"https://z.example/sse"}}})";
    EXPECT_EQ(content, expected);
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace savrun::agents
