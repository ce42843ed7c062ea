#include "acp/session_internal.h"

#include <mutex>

#include <gtest/gtest.h>

#include "acp_fake.h"
#include "support/signed_in.h"
#include "support/temp_dir.h"

namespace savrun::acp {
namespace {

using namespace std::chrono_literals;
using core::RunStep;
using core::StepKind;
using core::StepLevel;
using savrun::testing::elapsed_since;
using savrun::testing::FakeAcpServer;
using Clock = std::chrono::steady_clock;

// What a session handed to its sinks.
struct Sinks {
    std::mutex mutex;
    std::vector<RunStep> steps;
    std::string text;

    StepSink step_sink() {
        return [this](std::span<const RunStep> list) {
            std::lock_guard lock(mutex);
            steps.insert(steps.end(), list.begin(), list.end());
        };
    }
    TextSink text_sink() {
        return [this](std::string_view chunk) {
            std::lock_guard lock(mutex);
            text += chunk;
        };
    }
    std::vector<std::string> texts() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (auto& step : steps) out.push_back(step.text);
        return out;
    }
};

struct Session {
    savrun::testing::TempDir project;  // the run's project folder
    AcpServerPids pids;
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    Sinks sinks;
    AcpSessionConfig config;

    Session() {
        config.cwd = project.path().string();
        config.prompt = "hola";
        config.timeout = 30s;
        config.step_sink = sinks.step_sink();
    }
    AcpSessionOutcome run(const FakeAcpServer& server) {
        AcpSessionLaunch launch{server.command(), &pids, cancel, sinks.text_sink()};
        return run_acp_session(launch, config);
    }
};

Json update_action(Json update) { return Json{{"update", std::move(update)}}; }

TEST(AcpSession, StreamsTextAndStepsAndEndsWithTheTurn) {
    FakeAcpServer server(
        nlohmann::json({{"methods",
          {{"session/prompt",
            {update_action({{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "Voy "}}}}),
             update_action({{"sessionUpdate", "tool_call"},
                            {"toolCallId", "r1"},
                            {"kind", "read"},
                            {"title", "Leer"},
                            {"locations", {{{"path", "src/a.cpp"}}}}}),
             update_action({{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "listo"}}}}),
             update_action({{"sessionUpdate", "usage_update"}, {"used", 1234}}),
             {{"reply", "default"}}}}}}}));
    Session session;
    const auto outcome = session.run(server);
    EXPECT_EQ(outcome.outcome, std::nullopt);
    EXPECT_EQ(outcome.failure, "");
    EXPECT_EQ(outcome.text, "Voy listo");
    EXPECT_EQ(outcome.used, 1234u);
    EXPECT_EQ(outcome.stop_reason, "end_turn");
    EXPECT_EQ(session.sinks.text, "Voy listo");
    EXPECT_EQ(session.sinks.steps,
              (std::vector<RunStep>{{StepKind::Say, StepLevel::Info, "Voy", std::nullopt, std::nullopt},
                                    {StepKind::Read, StepLevel::Info, "Leyendo", "src/a.cpp", std::nullopt},
                                    {StepKind::Say, StepLevel::Info, "listo", std::nullopt, std::nullopt}}));
    const auto prompts = server.received("session/prompt");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0]["params"]["prompt"], Json::parse(R"([{"text":"hola","type":"text"}])"));
}

TEST(AcpSession, TheServerWorksInTheRunsProjectFolder) {
    FakeAcpServer server(nlohmann::json({{"start", {{{"pid_file", "servidor.pid"}}}}}));
    Session session;
    const auto outcome = session.run(server);
    EXPECT_EQ(outcome.failure, "");
    EXPECT_TRUE(std::filesystem::exists(session.project.path() / "servidor.pid"));
}

TEST(AcpSession, UrlServersNeedTheAgentsCapabilityAndModesAndModelsFollowTheirRules) {
    FakeAcpServer server(nlohmann::json({{"methods", {{"session/set_model", {{{"reply", {{"error", {{"code", 1}, {"message", "no"}}}}}}}}}}}));
    Session session;
    session.config.mcp_servers = {McpUrlEntry{"web", "http", "https://x", {}},
                                  McpStdioEntry{"local", "/bin/srv", {"-a"}, {{"K", "v"}}},
                                  McpUrlEntry{"sse1", "sse", "https://y", {}}};
    session.config.mode = "";
    session.config.model = "modelo-1";
    const auto outcome = session.run(server);
    EXPECT_EQ(outcome.outcome, std::nullopt);
    EXPECT_EQ(session.sinks.texts(), (std::vector<std::string>{"Conectores disponibles",
                                                               "web no se dio al agente: no admite servidores por URL",
                                                               "sse1 no se dio al agente: no admite servidores por URL"}));
    EXPECT_EQ(session.sinks.steps[0].detail, "local");
    const auto created = server.received("session/new");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]["params"]["cwd"], session.config.cwd);
    EXPECT_EQ(created[0]["params"]["mcpServers"].dump(),
              R"([{"args":["-a"],"command":"/bin/srv","env":[{"name":"K","value":"v"}],"name":"local"}])");
    const auto modes = server.received("session/set_mode");
    ASSERT_EQ(modes.size(), 1u);
    EXPECT_EQ(modes[0]["params"], (Json{{"sessionId", "ses-1"}, {"modeId", ""}}));
    EXPECT_EQ(server.received("session/set_model").size(), 1u);
    EXPECT_EQ(server.received("session/prompt").size(), 1u);
}

TEST(AcpSession, AnEmptyModelIsNotSentAndCapableAgentsGetUrlServers) {
    FakeAcpServer server(
        nlohmann::json({{"methods",
          {{"initialize",
            {{{"reply", {{"result", {{"agentCapabilities", {{"mcpCapabilities", {{"http", true}, {"sse", "true"}}}}}}}}}}}}}}}));
    Session session;
    session.config.mcp_servers = {McpUrlEntry{"web", "http", "https://x", {{"Authorization", "t"}}},
                                  McpUrlEntry{"sse1", "sse", "https://y", {}}};
    session.config.model = "";
    (void)session.run(server);
    EXPECT_TRUE(server.received("session/set_model").empty());
    EXPECT_TRUE(server.received("session/set_mode").empty());
    const auto created = server.received("session/new");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]["params"]["mcpServers"].dump(),
              R"([{"headers":[{"name":"Authorization","value":"t"}],"name":"web","type":"http","url":"https://x"}])");
}

TEST(AcpSession, SilenceBeforeThePromptStallsTheRun) {
    FakeAcpServer server(nlohmann::json({{"methods", {{"session/new", Json::array()}}}}));
    Session session;
    session.config.idle_limit = 1s;
    const auto begin = Clock::now();
    const auto outcome = session.run(server);
    EXPECT_EQ(outcome.outcome, "stalled");
    EXPECT_LT(elapsed_since(begin), 5s);
}

TEST(AcpSession, ACancelDuringThePromptSendsOneSessionCancel) {
    FakeAcpServer server(nlohmann::json({{"methods", {{"session/prompt", Json::array()}}}}));
    Session session;
    std::thread canceller([&] {
        std::this_thread::sleep_for(700ms);
        session.cancel->store(true);
    });
    const auto outcome = session.run(server);
    canceller.join();
    EXPECT_EQ(outcome.outcome, "cancelled");
    EXPECT_EQ(outcome.failure, "");
    EXPECT_EQ(outcome.stop_reason, "cancelled");
    const auto cancels = server.received("session/cancel");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].dump(), R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"ses-1"}})");
}

TEST(AcpSession, AnAgentIgnoringTheCancelIsStoppedAfterItsGrace) {
    FakeAcpServer server(nlohmann::json({{"methods", {{"session/prompt", Json::array()}}}, {"on_cancel", Json::array()}}));
    Session session;
    std::thread canceller([&] {
        std::this_thread::sleep_for(500ms);
        session.cancel->store(true);
    });
    const auto begin = Clock::now();
    const auto outcome = session.run(server);
    canceller.join();
    EXPECT_EQ(outcome.outcome, "cancelled");
    EXPECT_EQ(outcome.failure, "");
    // Cancelled at 0.5 s, then half a second of grace before the tree is
    // stopped, so that a cancel is answered within a second; the upper
    // bound leaves room for a slow machine.
    EXPECT_GE(elapsed_since(begin), 1s);
    EXPECT_LT(elapsed_since(begin), 4s);
}

TEST(AcpSession, TheEndOfTheTurnIsClassified) {
    struct Case {
        Json prompt_actions;
        const char* outcome;
        const char* failure;
    };
    const Case cases[] = {
        {Json::array({{{"reply", {{"result", {{"stopReason", "refusal"}}}}}}}), "error", "El agente rechazó la petición"},
        {Json::array({{{"reply", {{"result", {{"stopReason", "max_tokens"}}}}}}}), nullptr, ""},
        {Json::array({{{"reply", {{"error", {{"code", -32000}, {"message", "Sign in"}}}}}}}), "auth", "Sign in"},
        {Json::array({{{"reply", {{"error", {{"code", 1}, {"message", "Invalid API key: quota"}}}}}}}), "limit",
         "Invalid API key: quota"},
        {Json::array({{{"reply", {{"error", {{"code", 1}, {"message", "HTTP 401"}}}}}}}), "auth", "HTTP 401"},
        {Json::array({{{"reply", {{"error", {{"code", 1}, {"message", "boom"}}}}}}}), "error", "boom"},
        {Json::array({{{"exit", 3}}}), "error", "El servidor ACP se cerró"},
        {Json::array({{{"stderr", "primera"}}, {{"raw", "no es json"}}, {{"sleep_ms", 200}}, {{"stderr", "última"}}, {{"sleep_ms", 200}},
                      {{"exit", 3}}}),
         "error", "El servidor ACP se cerró · última"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prompt_actions.dump());
        FakeAcpServer server(nlohmann::json({{"methods", {{"session/prompt", c.prompt_actions}}}}));
        Session session;
        const auto outcome = session.run(server);
        EXPECT_EQ(outcome.outcome, c.outcome ? std::optional<std::string>(c.outcome) : std::nullopt);
        EXPECT_EQ(outcome.failure, c.failure);
    }
}

TEST(AcpSession, TheDeadlineEndsTheTurnAsTimeout) {
    FakeAcpServer server(nlohmann::json({{"methods", {{"session/prompt", Json::array()}}}}));
    Session session;
    session.config.timeout = 1s;
    const auto begin = Clock::now();
    const auto outcome = session.run(server);
    EXPECT_EQ(outcome.outcome, "timeout");
    EXPECT_EQ(outcome.failure, "El servidor ACP no respondió a session/prompt a tiempo");
    EXPECT_LT(elapsed_since(begin), 4s);
    EXPECT_TRUE(server.received("session/cancel").empty());
}

TEST(AcpSession, PermissionRequestsAreAnsweredThroughTheWriter) {
    FakeAcpServer server(
        nlohmann::json({{"methods",
          {{"session/prompt",
            {{{"request",
               {{"id", 50},
                {"method", "session/request_permission"},
                {"params",
                 {{"sessionId", "ses-1"},
                  {"toolCall", {{"toolCallId", "x1"}, {"kind", "execute"}, {"title", "npm test"}}},
                  {"options", {{{"kind", "allow_once"}, {"optionId", "ok"}}, {{"kind", "reject_once"}, {"optionId", "ko"}}}}}}}},
              {"await", true}},
             {{"reply", "default"}}}}}}}));
    Session session;
    session.config.commands_allowed = false;
    const auto outcome = session.run(server);
    EXPECT_EQ(outcome.outcome, std::nullopt);
    bool answered = false;
    for (const auto& line : server.received())
        if (line.value("id", Json()) == 50) {
            EXPECT_EQ(line["result"], (Json{{"outcome", {{"outcome", "selected"}, {"optionId", "ko"}}}}));
            answered = true;
        }
    EXPECT_TRUE(answered);
    EXPECT_EQ(session.sinks.texts(),
              (std::vector<std::string>{"Se rechazó «npm test»: no está permitido en este modo"}));
}

TEST(AcpSession, AServerThatCannotStartIsAnError) {
    Session session;
    AcpSessionLaunch launch{core::Command("/nonexistent/acp"), &session.pids, session.cancel, {}};
    const auto outcome = run_acp_session(launch, session.config);
    EXPECT_EQ(outcome.outcome, "error");
    EXPECT_TRUE(outcome.failure.starts_with("No se pudo iniciar el servidor ACP: "));
}

// ---- The reader's updates ----------------------------------------------------

struct Reader {
    Sinks sinks;
    SessionReaderWiring wiring;

    Reader() {
        wiring.shared = std::make_shared<SessionShared>(Clock::now());
        wiring.step_sink = sinks.step_sink();
        wiring.text_sink = sinks.text_sink();
    }
    void update(Json update) { handle_session_update(wiring, Json{{"sessionId", "s"}, {"update", std::move(update)}}); }
};

TEST(AcpSessionReader, AToolCallIsAnnouncedOnceWhenItCanBeDescribed) {
    Reader reader;
    reader.update({{"sessionUpdate", "tool_call"}, {"toolCallId", "r"}, {"kind", "read"}, {"title", "Leer"},
                   {"locations", {{{"path", "a.txt"}}}}});
    reader.update({{"sessionUpdate", "tool_call_update"}, {"toolCallId", "r"}, {"kind", "read"}, {"title", "Leer"}});
    reader.update({{"sessionUpdate", "tool_call"}, {"toolCallId", "e"}, {"kind", "execute"}, {"title", ""}});
    reader.update({{"sessionUpdate", "tool_call_update"}, {"toolCallId", "e"}, {"rawInput", {{"command", {"npm", "test"}}}},
                   {"kind", "execute"}});
    reader.update({{"sessionUpdate", "tool_call"}, {"toolCallId", "t"}, {"kind", "think"}});
    reader.update({{"sessionUpdate", "tool_call_update"}, {"toolCallId", "t"}, {"status", "failed"}});
    reader.update({{"sessionUpdate", "tool_call_update"}, {"toolCallId", "t"}, {"status", "failed"}});
    reader.update({{"sessionUpdate", "tool_call"}, {"toolCallId", "s"}, {"kind", "search"},
                   {"rawInput", {{"pattern", "  "}, {"query", "q"}}}});
    EXPECT_EQ(reader.sinks.steps,
              (std::vector<RunStep>{{StepKind::Read, StepLevel::Info, "Leyendo", "a.txt", std::nullopt},
                                    {StepKind::Cmd, StepLevel::Info, "Ejecutando comando", "npm test", "npm test"},
                                    {StepKind::Error, StepLevel::Error, "Una herramienta falló", std::nullopt, std::nullopt},
                                    {StepKind::Read, StepLevel::Info, "Buscando", "en el proyecto", std::nullopt}}));
    std::lock_guard lock(reader.wiring.shared->mutex);
    EXPECT_EQ(reader.wiring.shared->state.tool_commands.at("e"), ToolCommand(std::vector<std::string>{"npm", "test"}));
}

TEST(AcpSessionReader, TitlesAreCutAndUsageClearsOnAFraction) {
    Reader reader;
    std::string title;
    for (int i = 0; i < 200; ++i) title += i % 10 == 9 ? 'x' : 'a';
    reader.update({{"sessionUpdate", "tool_call"}, {"toolCallId", "o"}, {"title", title}});
    ASSERT_EQ(reader.sinks.steps.size(), 1u);
    EXPECT_EQ(reader.sinks.steps[0].text, "Usando");
    EXPECT_EQ(reader.sinks.steps[0].detail, title.substr(0, 180) + "…");
    reader.update({{"sessionUpdate", "usage_update"}, {"used", 10}});
    EXPECT_EQ(reader.wiring.shared->state.used, 10u);
    reader.update({{"sessionUpdate", "usage_update"}, {"used", 10.5}});
    EXPECT_EQ(reader.wiring.shared->state.used, std::nullopt);
    reader.update({{"sessionUpdate", "usage_update"}, {"used", 3}});
    reader.update({{"sessionUpdate", "usage_update"}, {"used", -3}});
    EXPECT_EQ(reader.wiring.shared->state.used, std::nullopt);
}

TEST(AcpSessionReader, LimitPhrases) {
    EXPECT_TRUE(is_limit_message("Rate Limit reached"));
    EXPECT_TRUE(is_limit_message("HTTP 429"));
    EXPECT_TRUE(is_limit_message("RESOURCE_EXHAUSTED"));
    EXPECT_FALSE(is_limit_message("invalid api key"));
}

}  // namespace
}  // namespace savrun::acp

namespace savrun::acp {
namespace {

class AcpSessionForAccount : public savrun::testing::SignedInTest {};

TEST_F(AcpSessionForAccount, TheServerRunsAsTheAccountsProcessAndNotAfterAChange) {
    FakeAcpServer server(nlohmann::json::object());
    Session session;
    session.config.identity = me_;
    EXPECT_EQ(session.run(server).outcome, std::nullopt);
    EXPECT_EQ(server.received("session/prompt").size(), 1u);

    auto stale = me_;
    stale.generation += 1;
    session.config.identity = stale;
    const auto refused = session.run(server);
    EXPECT_EQ(refused.outcome, "error");
    EXPECT_EQ(refused.failure, "La cuenta cambió; operación invalidada");
    EXPECT_EQ(server.received("session/prompt").size(), 1u);
}

}  // namespace
}  // namespace savrun::acp
