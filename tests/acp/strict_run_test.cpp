#include "acp/strict_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "acp/strict_run_internal.h"
#include "acp_fake.h"
#include "support/signed_in.h"

namespace savrun::acp {
namespace {

using nlohmann::json;

json chunk(const std::string& text) {
    return {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", text}}}};
}

class StrictAcpRun : public testing::SignedInTest {
protected:
    Result<AcpRunOutcome> run(const testing::FakeAcpServer& server, std::function<bool()> cancelled = {},
                              std::optional<std::chrono::milliseconds> idle = std::nullopt) {
        auto child = core::spawn_guarded(me_, server.command(), false);
        EXPECT_TRUE(child) << child.error().into_string();
        AcpRunState state;
        state.cwd = "/proyecto";
        state.prompt = "hola";
        StrictRunWatch watch{std::move(cancelled), [this](std::string_view text) { emitted_ += text; }};
        return run_acp_agent(*child, state, std::chrono::steady_clock::now(), 30, idle, watch);
    }
    std::string emitted_;
};

TEST_F(StrictAcpRun, AFullTurnInLockStep) {
    testing::FakeAcpServer server(json{
        {"methods", {{"session/prompt", json::array({json{{"update", chunk("listo")}}, json{{"reply", "default"}}})}}}});
    auto outcome = run(server);
    ASSERT_TRUE(outcome) << outcome.error().into_string();
    EXPECT_TRUE(outcome->ok);
    EXPECT_EQ(outcome->error, std::nullopt);
    EXPECT_EQ(outcome->output, "listo");
    EXPECT_EQ(outcome->answer, "listo");
    EXPECT_EQ(outcome->session_id, "ses-1");
    EXPECT_EQ(emitted_, "listo");
    const auto lines = server.received();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].dump(),
              R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"clientCapabilities":{"fs":{"readTextFile":false,)"
              R"("writeTextFile":false},"terminal":false},"clientInfo":{"name":"savrun","version":"0.49.0"},"protocolVersion":1}})");
    EXPECT_EQ(lines[1].dump(), R"({"id":2,"jsonrpc":"2.0","method":"session/new","params":{"cwd":"/proyecto","mcpServers":[]}})");
    EXPECT_EQ(lines[2]["params"]["sessionId"], "ses-1");
}

TEST_F(StrictAcpRun, ProtocolBreaksEndTheTurnWithTheirText) {
    const std::string long_id(129, 'a');
    struct Case {
        const char* name;
        json script;
        std::string error;
        bool asked_new_session;
    } cases[] = {
        {"protocol version 2", {{"methods", {{"initialize", json::array({json{{"reply", {{"result", {{"protocolVersion", 2}}}}}}})}}}},
         "Versión ACP no compatible", false},
        {"a blank line", {{"methods", {{"initialize", json::array({json{{"raw", ""}}})}}}}, "Salida ACP inválida o truncada",
         false},
        {"id 2 at stage 1",
         {{"methods", {{"initialize", json::array({json{{"raw", R"({"jsonrpc":"2.0","id":2,"result":{"protocolVersion":1}})"}}})}}}},
         "Respuesta ACP con id inesperado", false},
        {"the right id as text",
         {{"methods", {{"initialize", json::array({json{{"raw", R"({"jsonrpc":"2.0","id":"1","result":{"protocolVersion":1}})"}}})}}}},
         "Respuesta ACP con id inesperado", false},
        {"a 129-character session id",
         {{"methods", {{"session/new", json::array({json{{"reply", {{"result", {{"sessionId", long_id}}}}}}})}}}},
         "ACP no devolvió una sesión válida", true},
        {"a permission request, even with end_turn",
         {{"methods",
           {{"session/prompt",
             json::array({json{{"request", {{"id", 7}, {"method", "session/request_permission"}}}, {"await", true}},
                          json{{"update", chunk("hice algo")}}, json{{"reply", "default"}}})}}}},
         "El agente pidió un permiso no habilitado en Savrun", true},
        {"text before the prompt",
         {{"methods", {{"session/new", json::array({json{{"update", chunk("temprano")}}, json{{"reply", "default"}}})}}}},
         "Actualización ACP fuera de la sesión activa", true},
        {"a stop reason other than end_turn",
         {{"methods", {{"session/prompt", json::array({json{{"reply", {{"result", {{"stopReason", "max_tokens"}}}}}}})}}}},
         "Turno ACP incompleto: max_tokens", true},
    };
    for (const auto& c : cases) {
        testing::FakeAcpServer server(c.script);
        auto outcome = run(server);
        ASSERT_TRUE(outcome) << c.name << ": " << outcome.error().into_string();
        EXPECT_FALSE(outcome->ok) << c.name;
        EXPECT_EQ(outcome->error, c.error) << c.name;
        EXPECT_EQ(server.received("session/new").size(), c.asked_new_session ? 1u : 0u) << c.name;
    }
}

TEST_F(StrictAcpRun, APermissionRequestIsAnsweredCancelled) {
    testing::FakeAcpServer server(json{
        {"methods",
         {{"session/prompt",
           json::array({json{{"request", {{"id", "p-1"}, {"method", "session/request_permission"}}}, {"await", true}},
                        json{{"reply", "default"}}})}}}});
    auto outcome = run(server);
    ASSERT_TRUE(outcome);
    bool answered = false;
    for (const auto& line : server.received())
        if (line.value("id", json()) == "p-1") answered = line["result"]["outcome"]["outcome"] == "cancelled";
    EXPECT_TRUE(answered);
}

TEST_F(StrictAcpRun, AnEmptySessionIdIsAccepted) {
    testing::FakeAcpServer server(json{
        {"methods",
         {{"session/new", json::array({json{{"reply", {{"result", {{"sessionId", ""}}}}}}})},
          {"session/prompt", json::array({json{{"raw", R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"ok"}}}})"}},
                                          json{{"reply", "default"}}})}}}});
    auto outcome = run(server);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->ok) << outcome->error.value_or("");
    EXPECT_EQ(outcome->session_id, "");
}

TEST_F(StrictAcpRun, ACancelOnceTheSessionExistsSendsSessionCancelAndKills) {
    // The agent never ends its turn and leaves when told to cancel.
    testing::FakeAcpServer server(json{{"methods", {{"session/prompt", json::array()}}},
                                       {"on_cancel", json::array({json{{"exit", 0}}})}});
    std::atomic<int> asked{0};
    const auto started = std::chrono::steady_clock::now();
    // Cancelled once the prompt is out (a few rounds of the loop).
    auto outcome = run(server, [&] { return server.received("session/prompt").size() == 1 && ++asked > 2; });
    ASSERT_TRUE(outcome) << outcome.error().into_string();
    EXPECT_EQ(outcome->reason, "cancelled");
    EXPECT_FALSE(outcome->ok);
    EXPECT_EQ(outcome->error, "Salida ACP vacía o truncada: falta el resultado del turno");
    EXPECT_LT(testing::elapsed_since(started), std::chrono::seconds(10));
    EXPECT_EQ(server.received("session/cancel").size(), 1u);
}

TEST(AcpMessageChunkText, OnlyTextChunksOfUpdates) {
    const json base = {{"jsonrpc", "2.0"}, {"method", "session/update"}, {"params", {{"update", chunk("hola")}}}};
    EXPECT_EQ(acp_message_chunk_text(base), "hola");
    auto thought = base;
    thought["params"]["update"]["sessionUpdate"] = "agent_thought_chunk";
    EXPECT_EQ(acp_message_chunk_text(thought), std::nullopt);
    auto image = base;
    image["params"]["update"]["content"]["type"] = "image";
    EXPECT_EQ(acp_message_chunk_text(image), std::nullopt);
    auto other = base;
    other["method"] = "session/other";
    EXPECT_EQ(acp_message_chunk_text(other), std::nullopt);
}

}  // namespace
}  // namespace savrun::acp
