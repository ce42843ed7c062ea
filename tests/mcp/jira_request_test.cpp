// The Jira connector's pure parts: reading and checking a request, the
// not-sent mark, the JSON of a tool's text parts, and finding a reply in a
// body, whole or as it arrives.
#include <gtest/gtest.h>

#include "mcp/jira_call.h"
#include "mcp/jira_call_internal.h"
#include "mcp/jira_fixtures.h"
#include "mcp/jira_session_internal.h"
#include "support/accounts.h"
#include "support/http_responder.h"

namespace savrun::mcp {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

using testing::kMarker;
using testing::kNotSent;

JiraRequest request(std::string operation) { return testing::jira_request(std::move(operation)); }
std::string refusal(const Result<ordered_json>& answer) { return testing::answer_text(answer); }

TEST(JiraRequestChecks, RefusalsSendNothingAndSayNotSent) {
    savrun::testing::SignedInAccount account;
    savrun::testing::HttpResponder jira;
    JiraConnector connector;
    connector.url = jira.base_url() + "/v1/mcp/authv2";
    OAuthSlots slots;
    struct Case {
        const char* name;
        std::function<void(JiraRequest&)> change;
        std::string expected;  // empty: the checks pass
    };
    const std::string forbidden = "[JIRA_OPERATION_FORBIDDEN] Operación Jira no permitida" + kNotSent;
    const std::string site = "[JIRA_SITE_INVALID] Sitio Jira inválido" + kNotSent;
    const std::string project = "[JIRA_PROJECT_KEY_INVALID] Clave de proyecto Jira inválida" + kNotSent;
    const std::string issue = "[JIRA_ISSUE_INVALID] Ticket Jira inválido" + kNotSent;
    const std::string marker = "[JIRA_MARKER_INVALID] Identificador de tarjeta inválido" + kNotSent;
    const std::string content = "[JIRA_CONTENT_INVALID] Título o descripción de Jira inválidos" + kNotSent;
    const std::string type = "[JIRA_ISSUE_TYPE_REQUIRED] Selecciona el tipo de ticket Jira" + kNotSent;
    const Case cases[] = {
        {"Sites", [](JiraRequest& r) { r.operation = "Sites"; }, forbidden},
        {"delete", [](JiraRequest& r) { r.operation = "delete"; }, forbidden},
        {"projects without a site", [](JiraRequest& r) { r.operation = "projects"; r.cloud_id.clear(); }, site},
        {"a site with a dot", [](JiraRequest& r) { r.operation = "projects"; r.cloud_id = "a.b"; }, site},
        {"a site of 201", [](JiraRequest& r) { r.operation = "projects"; r.cloud_id = std::string(201, 'a'); }, site},
        {"projects with an empty key", [](JiraRequest& r) { r.operation = "projects"; r.project_key.clear(); }, ""},
        {"key ab", [](JiraRequest& r) { r.operation = "types"; r.project_key = "ab"; }, project},
        {"key 1AB", [](JiraRequest& r) { r.operation = "types"; r.project_key = "1AB"; }, ""},
        {"key with a quote", [](JiraRequest& r) { r.operation = "find"; r.project_key = "P\" OR 1=1"; }, project},
        {"key with an operator", [](JiraRequest& r) { r.operation = "find"; r.project_key = "P OR"; }, project},
        {"key of 33", [](JiraRequest& r) { r.operation = "types"; r.project_key = std::string(33, 'A'); }, project},
        {"PROJ-", [](JiraRequest& r) { r.operation = "issue"; r.issue_key = "PROJ-"; }, issue},
        {"-12", [](JiraRequest& r) { r.operation = "issue"; r.issue_key = "-12"; }, issue},
        {"proj-12", [](JiraRequest& r) { r.operation = "issue"; r.issue_key = "proj-12"; }, issue},
        {"PROJ-1a", [](JiraRequest& r) { r.operation = "update"; r.issue_key = "PROJ-1a"; }, issue},
        {"A-B-7", [](JiraRequest& r) { r.operation = "issue"; r.issue_key = "A-B-7"; }, issue},
        {"A_B-7", [](JiraRequest& r) { r.operation = "issue"; r.issue_key = "A_B-7"; }, ""},
        {"marker of 42", [](JiraRequest& r) { r.operation = "find"; r.marker.pop_back(); }, marker},
        {"marker of 44", [](JiraRequest& r) { r.operation = "find"; r.marker += "0"; }, marker},
        {"marker with NUL", [](JiraRequest& r) { r.operation = "find"; r.marker[10] = '\0'; }, marker},
        {"marker without hyphens",
         [](JiraRequest& r) { r.operation = "find"; r.marker = "savrun-" + std::string(36, 'A'); }, ""},
        {"marker in upper case", [](JiraRequest& r) {
             r.operation = "find";
             for (std::size_t i = 7; i < r.marker.size(); ++i) r.marker[i] = static_cast<char>(std::toupper(r.marker[i]));
         }, ""},
        {"no marker in the description", [](JiraRequest& r) { r.description = "Texto"; }, content},
        {"title of 255", [](JiraRequest& r) { r.title = std::string(254, 'a') + "ñ"; }, ""},
        {"title of 256", [](JiraRequest& r) { r.title = std::string(255, 'a') + "ñ"; }, content},
        {"a blank title", [](JiraRequest& r) { r.title = " \t "; }, content},
        {"a long description", [](JiraRequest& r) { r.description = std::string(60'000 - 43, 'x') + kMarker + "!"; }, content},
        {"a blank type", [](JiraRequest& r) { r.issue_type = "  "; }, type},
        {"a type of 101", [](JiraRequest& r) { r.issue_type = std::string(101, 't'); }, type},
        {"update with no type", [](JiraRequest& r) { r.operation = "update"; r.issue_type.clear(); }, ""},
        {"a 1 MB title", [](JiraRequest& r) { r.title = std::string(1 << 20, 'a'); }, content},
    };
    for (const auto& c : cases) {
        auto r = request("create");
        c.change(r);
        auto checked = check_jira_request(r);
        if (c.expected.empty()) {
            EXPECT_TRUE(checked) << c.name << ": " << checked.error();
            continue;
        }
        EXPECT_EQ(refusal(jira_call(connector, slots, r, account.identity())), c.expected) << c.name;
    }
    EXPECT_EQ(jira.request_count(), 0u);
}

TEST(JiraRequestChecks, OnlyTheOperationIsNeededForSites) {
    JiraRequest sites;
    sites.operation = "sites";
    EXPECT_TRUE(check_jira_request(sites));
    EXPECT_EQ(jira_find_query("PROJ", kMarker), "project = PROJ AND text ~ \"\\\"" + kMarker + "\\\"\"");
}

TEST(JiraRequestChecks, TheIdentityGuardComesAfterTheChecksAndIsNotMarked) {
    ASSERT_TRUE(core::set_current_account(std::nullopt));
    OAuthSlots slots;
    EXPECT_EQ(refusal(jira_call({}, slots, request("Sites"), std::nullopt)),
              "[JIRA_OPERATION_FORBIDDEN] Operación Jira no permitida" + kNotSent);
    EXPECT_EQ(refusal(jira_call({}, slots, request("sites"), std::nullopt)),
              "[ACCOUNT_REQUIRED] Inicia sesión para usar Savrun");
}

TEST(JiraRequestReader, ReadsTheRecordStrictly) {
    struct Case {
        const char* text;
        std::string expected;  // the reader's message, or the fields read
    };
    const Case cases[] = {
        {R"({"operation":"sites"})", "sites|||||||"},
        {R"({"operation":"find","cloudId":"c","projectKey":"P","marker":"m"})", "find|c|P|||||m"},
        {R"(["issue","c"])", "issue|c||||||"},
        {R"(["a","b","c","d","e","f","g","h"])", "a|b|c|d|e|f|g|h"},
        {R"({"operation":"sites","maxResults":"5"})",
         "unknown field `maxResults`, expected one of `operation`, `cloudId`, `projectKey`, `issueType`, `issueKey`, "
         "`title`, `description`, or `marker`"},
        {R"({"operation":"sites","__proto__":"x"})",
         "unknown field `__proto__`, expected one of `operation`, `cloudId`, `projectKey`, `issueType`, `issueKey`, "
         "`title`, `description`, or `marker`"},
        {R"({"operation":"sites","cloudId":null})", "invalid type: unit value, expected a string"},
        {R"({"cloudId":"c"})", "missing field `operation`"},
        {R"([])", "invalid length 0, expected struct JiraRequest with 8 elements"},
        {R"(["a","b","c","d","e","f","g","h","i"])", "invalid length 9, expected fewer elements in array"},
        {R"("sites")", "invalid type: string \"sites\", expected struct JiraRequest"},
        {R"(["sites",1])", "invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) {
        auto read = read_jira_request(ordered_json::parse(c.text));
        std::string got;
        if (read) {
            const auto& r = *read;
            got = r.operation + "|" + r.cloud_id + "|" + r.project_key + "|" + r.issue_type + "|" + r.issue_key + "|" +
                  r.title + "|" + r.description + "|" + r.marker;
        } else {
            got = read.error().message();
        }
        EXPECT_EQ(got, c.expected) << c.text;
    }
}

TEST(JiraRequestReader, ARepeatedFieldOfTheRequestIsRefused) {
    EXPECT_EQ(check_jira_request_repeats(R"({"request":{"operation":"sites","cloudId":"a","cloudId":"b"}})")
                  .error()
                  .message(),
              "duplicate field `cloudId`");
    EXPECT_EQ(check_jira_request_repeats(
                  R"({"cmd":"jira_call","args":{"request":{"operation":"find","operation":"sites"}}})")
                  .error()
                  .message(),
              "duplicate field `operation`");
    // Repeats elsewhere are not the request's.
    EXPECT_TRUE(check_jira_request_repeats(R"({"request":{"operation":"sites"},"identity":null,"identity":null})"));
    EXPECT_TRUE(check_jira_request_repeats(R"({"request":["sites","a"]})"));
    EXPECT_TRUE(check_jira_request_repeats("not json"));
}

TEST(JiraNotSent, MarksCodedErrorsAndWrapsOthers) {
    EXPECT_EQ(mark_not_sent(base::AppError("JIRA_HTTP_STATUS", "Jira respondió 302 Found").param("estado", "302 Found"))
                  .into_string(),
              "[JIRA_HTTP_STATUS] Jira respondió 302 Found\n\x1fparams={\"estado\":\"302 Found\",\"no_enviado\":\"1\"}");
    EXPECT_EQ(mark_not_sent(base::AppError("X_Y", "m").param("no_enviado", "0")).into_string(), "[X_Y] m" + kNotSent);
    EXPECT_EQ(mark_not_sent(base::AppError::plain("La tarea terminó de forma anormal")).into_string(),
              "[JIRA_CLIENT_FAILED] La tarea terminó de forma anormal\n\x1fparams={\"motivo\":\"La tarea terminó de "
              "forma anormal\",\"no_enviado\":\"1\"}");
    // A text in the error form, even without its code set apart, keeps its code and params.
    EXPECT_EQ(mark_not_sent(base::AppError::plain("[A_B] c\n\x1fparams={\"motivo\":\"d\"}")).into_string(),
              "[A_B] c\n\x1fparams={\"motivo\":\"d\",\"no_enviado\":\"1\"}");
}

TEST(JiraToolText, FindsTheJsonOfEachTextPart) {
    struct Case {
        std::vector<std::string> texts;
        std::string found;  // the values' JSON, one per line
    };
    const Case cases[] = {
        {{R"({"key":"PROJ-1"})"}, R"({"key":"PROJ-1"})"},
        {{"```json\n{\"key\":\"PROJ-1\"}\n```"}, R"({"key":"PROJ-1"})"},
        {{"  ```\n[1,2]\n```  "}, "[1,2]"},
        {{"```json```json\n{}\n``````"}, "{}"},
        {{"Creado:\n```json\n{}\n```"}, ""},
        {{"```JSON\n{}\n```"}, ""},
        {{"Se actualizó PROJ-1."}, ""},
        {{"{}", "[]"}, "{}\n[]"},
        {{"1", "nada", "\"x\""}, "1\n\"x\""},
    };
    for (const auto& c : cases) {
        std::string found;
        for (const auto& v : json_values_in_text(c.texts)) found += (found.empty() ? "" : "\n") + v.dump();
        EXPECT_EQ(found, c.found) << c.texts.front();
    }
    // 100,000 fences are stripped in one pass each, and still hold no JSON.
    std::string fences;
    for (int i = 0; i < 100'000; ++i) fences += "```json\n{}\n```\n";
    EXPECT_TRUE(json_values_in_text({fences}).empty());
    std::string stacked;
    for (int i = 0; i < 100'000; ++i) stacked += "```json";
    EXPECT_EQ(json_values_in_text({stacked + "{\"a\":1}```"}).at(0).dump(), R"({"a":1})");
}

TEST(JiraReply, IsFoundInAJsonBodyOrAnEventStream) {
    const std::string reply = R"({"jsonrpc":"2.0","id":2,"result":{"ok":true}})";
    struct Case {
        const char* name;
        std::string body;
        bool found;
    };
    const Case cases[] = {
        {"one object", reply, true},
        {"inside an array", "[{\"jsonrpc\":\"2.0\",\"method\":\"n\"}," + reply + "]", true},
        {"another id", R"({"jsonrpc":"2.0","id":3,"result":{}})", false},
        {"id as text", R"({"jsonrpc":"2.0","id":"2","result":{}})", false},
        {"id as 2.0", R"({"jsonrpc":"2.0","id":2.0,"result":{}})", false},
        {"neither result nor error", R"({"jsonrpc":"2.0","id":2})", false},
        {"an event after a notification",
         "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}\n\nevent: message\nid: 7\ndata: " +
             reply + "\n\n",
         true},
        {"data split over two lines",
         "data: {\"jsonrpc\":\"2.0\",\ndata: \"id\":2,\"result\":{\"ok\":true}}\n\n", true},
        {"CR LF line ends", "event: message\r\ndata: " + reply + "\r\n\r\n", true},
        {"data after another line is ignored",
         "data: {\"jsonrpc\":\"2.0\",\nevent: x\ndata: \"id\":2,\"result\":{}}\n\n", false},
        {"an unfinished last event", "data: " + reply, true},
        {"a quoted text body", "\"data: x\"", false},
    };
    for (const auto& c : cases) {
        auto found = find_jira_reply(c.body, 2);
        EXPECT_EQ(found.has_value(), c.found) << c.name;
        if (found && c.found) EXPECT_EQ((*found)["result"]["ok"], true) << c.name;
    }
}

TEST(JiraReply, TheSearchAsPiecesArriveAgreesWithTheWholeBodyAtEveryCut) {
    const std::string reply = R"({"jsonrpc":"2.0","id":2,"result":{"ñ":"€"}})";
    const std::vector<std::string> bodies = {
        "event: message\r\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"x\"}\r\n\r\n\r\nid: 1\r\ndata: " + reply +
            "\r\n\r\n: keep-alive\r\n\r\n",
        "data: {\"jsonrpc\":\"2.0\",\n\ndata:\"id\":2,\"result\":{}}\n\n\n\ndata: {\"jsonrpc\":\"2.0\",\ndata:  \"id\":2,\n"
        "data: \"result\":1}\nevent: z\ndata: " + reply + "\n\n",
        "\n\n   " + reply + "   \n",
        "[" + reply + "]",
        "data: " + reply.substr(0, 20) + "\xC3\r\r\n" + "data: " + reply.substr(20) + "\n",
        "\xEF\xBB\xBF \n" + reply,
        "\xEF\xBB\xBF" "data: " + reply + "\n\n",
        // Unicode and ASCII white space after the object.
        "data: " + reply + "\xC2\xA0\v\r\nid: 3",
        "data: x\ndata: " + reply + " \f",
    };
    for (const auto& body : bodies) {
        // Every split into two pieces, and one byte at a time.
        for (std::size_t cut = 0; cut <= body.size(); ++cut) {
            JiraReplySearch search(2);
            const auto first = search.look(body.substr(0, cut));
            const auto expected_first = find_jira_reply(body.substr(0, cut), 2);
            ASSERT_EQ(first, expected_first) << "cut " << cut << " of " << body;
            if (first) continue;
            ASSERT_EQ(search.look(body), find_jira_reply(body, 2)) << "cut " << cut << " of " << body;
        }
        JiraReplySearch bytes(2);
        std::optional<ordered_json> found;
        for (std::size_t n = 1; n <= body.size() && !found; ++n) {
            found = bytes.look(body.substr(0, n));
            ASSERT_EQ(found, find_jira_reply(body.substr(0, n), 2)) << n << " bytes of " << body;
        }
    }
}

}  // namespace
}  // namespace savrun::mcp
