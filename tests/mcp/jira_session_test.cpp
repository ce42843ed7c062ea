// The Jira connector against a scripted endpoint: the session's handshake,
// statuses, bodies and limits, the catalogue's pages, the tool's arguments
// and results, and which failures say that nothing was sent. The token is
// kept in the real Secret Service.
#include <chrono>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "core/keyring_entry.h"
#include "mcp/jira_call.h"
#include "mcp/jira_fixtures.h"
#include "mcp/oauth_tokens.h"
#include "mcp/oauth_tokens_internal.h"
#include "mcp/oauth_state_internal.h"
#include "support/accounts.h"
#include "support/http_responder.h"
#include "support/secret_service.h"

namespace savrun::mcp {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using savrun::testing::HttpResponder;
using savrun::testing::RecordedRequest;
using savrun::testing::ScriptedReply;
using namespace std::chrono_literals;

using testing::kMarker;
using testing::kNotSent;
const std::string kToken = "Bearer prueba-jira";

json schema(std::vector<std::string> properties, std::vector<std::string> required = {}) {
    json props = json::object();
    for (const auto& p : properties) props[p] = {{"type", "string"}};
    json s = {{"type", "object"}, {"properties", props}};
    if (!required.empty()) s["required"] = required;
    return s;
}

json tool(std::string name, json input_schema) {
    return {{"name", std::move(name)}, {"description", "d"}, {"inputSchema", std::move(input_schema)}};
}

// Every tool the connector calls, with the arguments it sends.
json all_tools() {
    return json::array({tool("getAccessibleAtlassianResources", schema({})),
                        tool("getVisibleJiraProjects", schema({"cloudId", "action", "maxResults"}, {"cloudId"})),
                        tool("getJiraProjectIssueTypesMetadata", schema({"cloudId", "projectIdOrKey"})),
                        tool("searchJiraIssuesUsingJql", schema({"cloudId", "jql", "maxResults", "fields"})),
                        tool("getJiraIssue", schema({"cloudId", "issueIdOrKey", "fields"})),
                        tool("createJiraIssue", schema({"cloudId", "projectKey", "issueTypeName", "summary",
                                                        "description", "contentFormat"})),
                        tool("editJiraIssue", schema({"cloudId", "issueIdOrKey", "contentFormat", "fields"}))});
}

std::string rpc(std::uint64_t id, json result) {
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}.dump();
}

std::string event(const std::string& data) { return "event: message\ndata: " + data + "\n\n"; }

ScriptedReply events_reply(std::string body) {
    return ScriptedReply{200, std::move(body), {{"Content-Type", "text/event-stream"}}};
}

json text_result(std::string text) { return {{"content", json::array({{{"type", "text"}, {"text", std::move(text)}}})}}; }

// An endpoint that answers initialize, the notification and tools/list as a
// sound server does; `call` answers tools/call, `list` the catalogue pages.
class ScriptedJira {
public:
    std::function<ScriptedReply(const json& message)> call = [](const json& m) {
        return ScriptedReply::json(200, rpc(m["id"], text_result("{}")));
    };
    std::function<json(const json& params)> list = [](const json&) { return json{{"tools", all_tools()}}; };
    std::string protocol = "2025-06-18";

    explicit ScriptedJira(HttpResponder& responder) {
        responder.set_handler([this](const RecordedRequest& request) { return answer(request); });
    }

    ScriptedReply answer(const RecordedRequest& request) {
        const json message = json::parse(request.body, nullptr, false);
        const std::string method = message.value("method", "");
        if (method == "initialize")
            return ScriptedReply{200,
                                 rpc(1, {{"protocolVersion", protocol},
                                         {"capabilities", json::object()},
                                         {"serverInfo", {{"name", "j"}, {"version", "1"}}}}),
                                 {{"Content-Type", "application/json"}, {"Mcp-Session-Id", "sesion-1"}}};
        if (method == "notifications/initialized") return ScriptedReply{202};
        if (method == "tools/list") return ScriptedReply::json(200, rpc(message["id"], list(message["params"])));
        return call(message);
    }
};

class JiraSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        SAVRUN_REQUIRE_SECRET_SERVICE();
        connector_.url = responder_.base_url() + "/v1/mcp/authv2";
        connector_.request_limit = 20s;
        ASSERT_TRUE(core::write_secret(me_.user_id, "atlassian", "Authorization", kToken));
    }
    void TearDown() override { savrun::testing::remove_account_items(me_.user_id); }

    Result<ordered_json> run(const JiraRequest& r) { return jira_call(connector_, slots_, r, me_); }
    Result<ordered_json> run(std::string operation) { return run(testing::jira_request(std::move(operation))); }

    std::vector<json> messages(std::string_view method = {}) {
        std::vector<json> out;
        for (const auto& r : responder_.requests()) {
            auto m = json::parse(r.body, nullptr, false);
            if (method.empty() || m.value("method", "") == method) out.push_back(m);
        }
        return out;
    }

    savrun::testing::SignedInAccount account_;
    core::Identity me_ = account_.identity();
    HttpResponder responder_;
    ScriptedJira jira_{responder_};
    JiraConnector connector_;
    OAuthSlots slots_;
};

std::string text_of(const Result<ordered_json>& answer) { return testing::answer_text(answer); }

TEST_F(JiraSessionTest, TheHandshakeNumbersRequestsAndSendsTheConfirmedVersion) {
    auto sites = run("sites");
    ASSERT_TRUE(sites) << sites.error();
    EXPECT_EQ(*sites, ordered_json::object());
    const auto requests = responder_.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].body,
              R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},"clientInfo":{"name":"savrun-juntas","version":"0.49.0"},"protocolVersion":"2025-06-18"}})");
    EXPECT_EQ(requests[1].body, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    EXPECT_EQ(requests[2].body, R"({"id":2,"jsonrpc":"2.0","method":"tools/list","params":{}})");
    EXPECT_EQ(requests[3].body,
              R"({"id":3,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{},"name":"getAccessibleAtlassianResources"}})");
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].header("Authorization"), kToken);
        EXPECT_EQ(requests[i].header("Accept"), "application/json, text/event-stream");
        EXPECT_EQ(requests[i].header("Content-Type"), "application/json");
        EXPECT_EQ(requests[i].header_count("MCP-Protocol-Version"), i == 0 ? 0u : 1u);
        EXPECT_EQ(requests[i].header_count("Mcp-Session-Id"), i == 0 ? 0u : 1u);
        if (i > 0) {
            EXPECT_EQ(requests[i].header("MCP-Protocol-Version"), "2025-06-18");
            EXPECT_EQ(requests[i].header("Mcp-Session-Id"), "sesion-1");
        }
    }
}

TEST_F(JiraSessionTest, FailuresOfTheOpeningSayNothingWasSent) {
    jira_.protocol = "v1";
    EXPECT_EQ(text_of(run("sites")), "[JIRA_PROTOCOL_UNCONFIRMED] Jira no confirmó la versión de protocolo MCP" + kNotSent);
    jira_.protocol = std::string(33, '1');
    EXPECT_EQ(text_of(run("sites")), "[JIRA_PROTOCOL_UNCONFIRMED] Jira no confirmó la versión de protocolo MCP" + kNotSent);

    responder_.reset();
    responder_.queue(ScriptedReply{302, "", {{"Location", responder_.base_url() + "/otra"}}});
    EXPECT_EQ(text_of(run("sites")),
              "[JIRA_HTTP_STATUS] Jira respondió 302 Found; revisa la conexión y los permisos\n\x1fparams={\"estado\":"
              "\"302 Found\",\"no_enviado\":\"1\"}");
    EXPECT_EQ(responder_.request_count(), 1u) << "the redirect is not followed";

    connector_.url = "http://127.0.0.1:" + std::to_string(savrun::testing::unused_loopback_port()) + "/v1/mcp/authv2";
    EXPECT_EQ(text_of(run("sites")),
              "[JIRA_CONNECTION_FAILED] No se pudo confirmar la respuesta de Jira; comprueba la conexión" + kNotSent);
}

TEST_F(JiraSessionTest, WithoutAStoredTokenNothingIsSent) {
    savrun::testing::remove_account_items(me_.user_id);
    EXPECT_EQ(text_of(run("create")), "[JIRA_NOT_CONNECTED] Conecta Jira en Ajustes → Conectores" + kNotSent);
    EXPECT_EQ(responder_.request_count(), 0u);
}

TEST_F(JiraSessionTest, TheConnectorsOAuthConnectionIsBroughtUpToDateFirst) {
    OAuthState expired;
    expired.client_id = "cliente";
    expired.token_endpoint = responder_.base_url() + "/token";
    expired.resource = connector_.url;
    expired.access_token = "vencido";
    expired.expires_at = 1;
    ASSERT_TRUE(save_oauth_state(me_.user_id, "atlassian", expired));
    EXPECT_EQ(text_of(run("sites")),
              "[MCP_OAUTH_CONNECTION_EXPIRED] La conexión con «atlassian» venció; vuelve a conectarla en Ajustes → "
              "Conectores" + kNotSent);
    EXPECT_EQ(responder_.request_count(), 0u);
}

TEST_F(JiraSessionTest, AStreamKeptOpenAfterTheReplyEndsTheExchangeAtOnce) {
    jira_.call = [](const json& m) {
        auto reply = events_reply(event(R"({"jsonrpc":"2.0","method":"notifications/message"})"));
        reply.until_close = true;
        // The reply in small pieces, then the stream stays open.
        const std::string rest = event(rpc(m["id"], text_result(R"([{"key":"PROJ-1"}])")));
        for (std::size_t i = 0; i < rest.size(); i += 7) reply.pieces.emplace_back(1ms, rest.substr(i, 7));
        reply.pieces.emplace_back(15s, ": nunca\n\n");
        return reply;
    };
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(text_of(run("find")), R"(answered [{"key":"PROJ-1"}])");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
}

TEST_F(JiraSessionTest, AStreamThatNeverCarriesTheReplyIsInterruptedAtTheLimit) {
    connector_.request_limit = 1500ms;
    jira_.call = [](const json&) {
        auto reply = events_reply(event(R"({"jsonrpc":"2.0","method":"notifications/message"})"));
        reply.until_close = true;
        reply.pieces.emplace_back(15s, ": nunca\n\n");
        return reply;
    };
    const auto started = std::chrono::steady_clock::now();
    // Once the tool is chosen nothing is marked.
    EXPECT_EQ(text_of(run("create")), "[JIRA_RESPONSE_INTERRUPTED] Jira interrumpió su respuesta");
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 10s);
}

TEST_F(JiraSessionTest, TheBodyLimitIsExactlyFourMebibytes) {
    for (const std::size_t size : {std::size_t{4'194'304}, std::size_t{4'194'305}}) {
        jira_.call = [size](const json& m) {
            const std::string reply = rpc(m["id"], text_result(R"({"key":"PROJ-9"})"));
            // White space first, so that the reply completes with the last byte.
            return ScriptedReply::json(200, std::string(size - reply.size(), ' ') + reply);
        };
        const auto answer = run("create");
        if (size == 4'194'304) {
            EXPECT_EQ(text_of(answer), R"(answered {"key":"PROJ-9"})");
        } else {
            EXPECT_EQ(text_of(answer), "[JIRA_RESPONSE_TOO_BIG] La respuesta de Jira excede el límite");
        }
    }
}

TEST_F(JiraSessionTest, RepliesThatAreErrorsOrMissing) {
    struct Case {
        const char* name;
        std::function<ScriptedReply(const json&)> call;
        std::string expected;
    };
    const Case cases[] = {
        {"error and result",
         [](const json& m) {
             return ScriptedReply::json(
                 200, json{{"jsonrpc", "2.0"}, {"id", m["id"]}, {"result", {}}, {"error", {{"code", -1}, {"message", "sin permiso"}}}}
                          .dump());
         },
         "[JIRA_SERVER_MESSAGE] sin permiso\n\x1fparams={\"motivo\":\"sin permiso\"}"},
        {"error without a message",
         [](const json& m) {
             return ScriptedReply::json(200, json{{"jsonrpc", "2.0"}, {"id", m["id"]}, {"error", {{"code", -1}}}}.dump());
         },
         "[JIRA_REJECTED] Jira rechazó la operación"},
        {"a reply to another id", [](const json&) { return ScriptedReply::json(200, rpc(99, {})); },
         "[JIRA_RESPONSE_UNIDENTIFIABLE] Jira no devolvió una respuesta identificable"},
        {"a status 500", [](const json&) { return ScriptedReply::json(500, "{}"); },
         "[JIRA_HTTP_STATUS] Jira respondió 500 Internal Server Error; revisa la conexión y los permisos\n\x1fparams="
         "{\"estado\":\"500 Internal Server Error\"}"},
        {"a cut body",
         [](const json& m) {
             auto reply = ScriptedReply::json(200, rpc(m["id"], {}));
             reply.cut_body_after = 5;
             return reply;
         },
         "[JIRA_RESPONSE_INTERRUPTED] Jira interrumpió su respuesta"},
    };
    for (const auto& c : cases) {
        jira_.call = c.call;
        EXPECT_EQ(text_of(run("create")), c.expected) << c.name;
    }
}

TEST_F(JiraSessionTest, TheCatalogueIsReadPageByPage) {
    // Three pages; the tool is on the last one, the cursors of any JSON type.
    const json cursors = json::array({"p2", {{"pagina", 3}}});
    jira_.list = [&](const json& params) {
        if (!params.contains("cursor"))
            return json{{"tools", json::array({tool("otra", schema({}))})}, {"nextCursor", cursors[0]}};
        if (params["cursor"] == cursors[0])
            return json{{"tools", json::array({"no es una herramienta"})}, {"nextCursor", cursors[1]}};
        return json{{"tools", json::array({tool("getAccessibleAtlassianResources", schema({}))})}, {"nextCursor", nullptr}};
    };
    EXPECT_EQ(text_of(run("sites")), "answered {}");
    const auto pages = messages("tools/list");
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[1]["params"], json({{"cursor", "p2"}}));
    EXPECT_EQ(pages[2]["params"], json({{"cursor", {{"pagina", 3}}}}));

    responder_.reset();
    ScriptedJira endless(responder_);
    endless.list = [](const json&) { return json{{"tools", json::array()}, {"nextCursor", "otra"}}; };
    EXPECT_EQ(text_of(run("sites")),
              "[JIRA_CATALOG_TOO_BIG] El catálogo de Jira excede el límite de paginación" + kNotSent);
    EXPECT_EQ(messages("tools/list").size(), 20u);

    responder_.reset();
    ScriptedJira missing(responder_);
    missing.list = [](const json&) { return json{{"herramientas", json::array()}}; };
    EXPECT_EQ(text_of(run("sites")), "[JIRA_CATALOG_MISSING] Jira no publicó su catálogo de herramientas" + kNotSent);
}

TEST_F(JiraSessionTest, TheToolIsChosenAndItsArgumentsFiltered) {
    jira_.list = [](const json&) {
        return json{{"tools", json::array({tool("getVisibleJiraProjects", schema({"cloudId"})),
                                           tool("getJiraProjectIssueTypesMetadata", {{"type", "object"}, {"required", {"cloudId"}}})})}};
    };
    EXPECT_EQ(text_of(run("projects")), "answered {}");
    const auto calls = messages("tools/call");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["params"], json({{"name", "getVisibleJiraProjects"}, {"arguments", {{"cloudId", "cloud-1"}}}}));

    // Nothing is marked once the tool is chosen, and nothing more is sent.
    EXPECT_EQ(text_of(run("types")),
              "[JIRA_FIELD_REQUIRED] Jira requiere el campo «cloudId»; revisa el destino configurado\n\x1fparams="
              "{\"campo\":\"cloudId\"}");
    EXPECT_EQ(text_of(run("create")),
              "[JIRA_OPERATION_UNAVAILABLE] La conexión Jira no ofrece esta operación. Vuelve a probarla en Ajustes → "
              "Conectores");
    EXPECT_EQ(messages("tools/call").size(), 1u);

    jira_.list = [](const json&) { return json{{"tools", json::array()}}; };
    EXPECT_EQ(text_of(run("sites")),
              "[JIRA_OPERATION_UNAVAILABLE] La conexión Jira no ofrece esta operación. Vuelve a probarla en Ajustes → "
              "Conectores");
}

TEST_F(JiraSessionTest, EachOperationSendsItsToolAndArguments) {
    const std::map<std::string, std::string> sent = {
        {"projects", R"({"arguments":{"action":"create","cloudId":"cloud-1","maxResults":100},"name":"getVisibleJiraProjects"})"},
        {"types", R"({"arguments":{"cloudId":"cloud-1","projectIdOrKey":"PROJ"},"name":"getJiraProjectIssueTypesMetadata"})"},
        {"find", R"({"arguments":{"cloudId":"cloud-1","fields":["summary","description"],"jql":"project = PROJ AND text ~ \"\\\")" +
                     kMarker + R"(\\\"\"","maxResults":50},"name":"searchJiraIssuesUsingJql"})"},
        {"issue", R"({"arguments":{"cloudId":"cloud-1","fields":["summary","description","project","status"],"issueIdOrKey":"PROJ-7"},"name":"getJiraIssue"})"},
        {"create", R"({"arguments":{"cloudId":"cloud-1","contentFormat":"markdown","description":"Texto\n)" + kMarker +
                       R"(","issueTypeName":"Tarea","projectKey":"PROJ","summary":"Título"},"name":"createJiraIssue"})"},
        {"update", R"({"arguments":{"cloudId":"cloud-1","contentFormat":"markdown","fields":{"description":"Texto\n)" +
                       kMarker + R"(","summary":"Título"},"issueIdOrKey":"PROJ-7"},"name":"editJiraIssue"})"},
    };
    for (const auto& [operation, params] : sent) {
        responder_.reset();
        ScriptedJira jira(responder_);
        ASSERT_TRUE(run(operation)) << operation;
        const auto calls = messages("tools/call");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0]["params"].dump(), params) << operation;
    }
}

TEST_F(JiraSessionTest, ToolResultsAreReadByTheirForm) {
    struct Case {
        const char* name;
        std::string operation;
        json result;
        std::string expected;
    };
    json two_parts = {{"content", json::array({{{"type", "text"}, {"text", "{}"}}, {{"type", "text"}, {"text", "[]"}}})}};
    const std::string format = "[JIRA_RESPONSE_FORMAT] La respuesta de Jira no tiene un formato JSON verificable y único";
    const std::string long_text = std::string(999, 'a') + "ñ" + std::string(4000, 'b');
    const Case cases[] = {
        {"structured content wins", "sites",
         {{"structuredContent", {{"values", json::array()}}}, {"content", json::array({{{"type", "text"}, {"text", "[]"}}})}},
         R"(answered {"values":[]})"},
        {"a fenced block", "create", text_result("```json\n{\"key\":\"PROJ-3\"}\n```"), R"(answered {"key":"PROJ-3"})"},
        {"two JSON parts", "find", two_parts, format},
        {"a sentence", "issue", text_result("No hay nada"), format},
        {"no text at all", "sites", {{"content", json::array({{{"type", "image"}, {"data", "x"}}})}}, "answered null"},
        {"only blank texts", "sites", text_result("  \n"), "answered null"},
        {"no content", "sites", {{"otra", 1}}, "answered null"},
        {"not an object", "sites", json::array({1}), "answered null"},
        {"an edit with JSON", "update", {{"isError", false}, {"content", json::array({{{"type", "text"}, {"text", "{}"}}})}},
         "answered null"},
        {"an edit that failed", "update", {{"isError", true}, {"content", json::array({{{"type", "text"}, {"text", "no"}}})}},
         "[JIRA_SERVER_MESSAGE] no\n\x1fparams={\"motivo\":\"no\"}"},
        {"an error without text", "find", {{"isError", true}, {"content", json::array()}},
         "[JIRA_REJECTED] Jira rechazó la operación"},
        {"a long error", "find", {{"isError", true}, {"content", json::array({{{"type", "text"}, {"text", long_text}}})}},
         "[JIRA_SERVER_MESSAGE] " + long_text.substr(0, 1001) + "\n\x1fparams={\"motivo\":\"" + long_text.substr(0, 1001) +
             "\"}"},
    };
    for (const auto& c : cases) {
        jira_.call = [result = c.result](const json& m) { return ScriptedReply::json(200, rpc(m["id"], result)); };
        EXPECT_EQ(text_of(run(c.operation)), c.expected) << c.name;
    }
}

TEST_F(JiraSessionTest, AnAccountChangeDuringARequestFailsItOnceItsAnswerWasRead) {
    const auto other = savrun::testing::random_account_id();
    jira_.call = [&](const json& m) {
        EXPECT_TRUE(core::set_current_account(other));
        return ScriptedReply::json(200, rpc(m["id"], text_result("{}")));
    };
    EXPECT_EQ(text_of(run("create")), "[IDENTITY_CHANGED] La cuenta cambió; operación invalidada");
    EXPECT_EQ(messages("tools/call").size(), 1u);

    ASSERT_TRUE(core::set_current_account(me_.user_id));
    me_ = core::current_account().value();
    ASSERT_TRUE(core::write_secret(me_.user_id, "atlassian", "Authorization", kToken));
    jira_.call = [&](const json& m) {
        EXPECT_TRUE(core::set_current_account(std::nullopt));
        return ScriptedReply::json(200, rpc(m["id"], text_result("{}")));
    };
    EXPECT_EQ(text_of(run("create")), "[ACCOUNT_REQUIRED] Inicia sesión para usar Savrun");
}

TEST_F(JiraSessionTest, ASessionIdWithControlBytesIsNotSentBack) {
    responder_.set_handler([&](const RecordedRequest& request) {
        auto reply = jira_.answer(request);
        for (auto& [name, value] : reply.headers)
            if (name == "Mcp-Session-Id") value = "ses\x7fion";
        return reply;
    });
    ASSERT_TRUE(run("sites"));
    for (const auto& r : responder_.requests()) EXPECT_EQ(r.header_count("Mcp-Session-Id"), 0u);
}

}  // namespace
}  // namespace savrun::mcp
