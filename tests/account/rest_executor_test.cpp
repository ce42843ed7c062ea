#include <gtest/gtest.h>

#include "account/rest_executor_internal.h"
#include "account/session_slots.h"
#include "core/identity.h"
#include "support/backend_stand_in.h"
#include "support/error_text.h"

namespace savrun::account {
namespace rest_executor_test {

using savrun::testing::BackendStandIn;
using savrun::testing::RecordedRequest;
using savrun::testing::ScriptedReply;
using savrun::testing::test_session;

constexpr const char* kUser = "0b0c6f1e-8d1c-4b8e-9a51-6f1e2f3a4b5c";
constexpr const char* kOtherUser = "11111111-2222-4333-8444-555555555555";

class RestExecutor : public ::testing::Test {
protected:
    // The order matters: identity_ must be read after the reset has signed the user in, or the
    // requests would carry an identity that is not the current one.
    void SetUp() override {
        BackendStandIn::get().reset(test_session(kUser, "user-token"));
        identity_ = core::current_account().value();
    }
    savrun::testing::HttpResponder& responder() { return BackendStandIn::get().responder(); }
    // Leaving out the query or the body differs from passing an empty one: the tests use nullopt,
    // an empty string and a null JSON value as separate cases.
    DbRequest request(std::string method, std::string table, std::optional<std::string> query = std::nullopt,
                      std::optional<nlohmann::json> body = std::nullopt) {
        return DbRequest{identity_, std::move(method), std::move(table), std::move(query), std::move(body)};
    }
    RecordedRequest only_request() {
        auto seen = responder().requests();
        EXPECT_EQ(seen.size(), 1u);
        // EXPECT_EQ does not stop the test, so an empty record is returned when nothing arrived;
        // indexing an empty list would be undefined.
        return seen.empty() ? RecordedRequest{} : seen[0];
    }
    core::Identity identity_;
};

TEST_F(RestExecutor, AFunctionCallGoesUnderRestWithKeyTokenAndPreference) {
    responder().queue(ScriptedReply::json(200, R"([{"id":1}])"));
    auto answer =
        backend_rest_call(BackendStandIn::get().accounts(), request("POST", "rpc/savrun_buscar", std::nullopt, nlohmann::json{{"q", "x"}}), false);
    ASSERT_TRUE(answer) << answer.error().into_string();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->value, nlohmann::json::parse(R"([{"id":1}])"));
    // The reply carried no Content-Range header, so the field stays empty.
    EXPECT_FALSE(answer->content_range);
    auto seen = only_request();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/rest/v1/rpc/savrun_buscar");
    EXPECT_FALSE(seen.has_query);
    EXPECT_EQ(seen.header("apikey"), BackendStandIn::kPublishableKey);
    EXPECT_EQ(seen.header("authorization"), "Bearer user-token");
    EXPECT_EQ(seen.header("prefer"), "return=representation");
    EXPECT_EQ(seen.header("content-type"), "application/json");
    EXPECT_EQ(seen.body, R"({"q":"x"})");
}

TEST_F(RestExecutor, TheQueryIsAppendedAsGivenAndAnEmptyOneAddsNothing) {
    responder().set_handler([](const auto&) { return ScriptedReply::json(200, "[]"); });
    // The query must arrive byte for byte: %2F is neither decoded to a slash nor escaped a second
    // time.
    ASSERT_TRUE(backend_rest_call(BackendStandIn::get().accounts(), request("GET", "savrun_projects", "select=id,name&id=eq.%2Fx"), false));
    ASSERT_TRUE(backend_rest_call(BackendStandIn::get().accounts(), request("GET", "savrun_projects", ""), false));
    ASSERT_TRUE(backend_rest_call(BackendStandIn::get().accounts(), request("DELETE", "savrun_projects", std::nullopt, nlohmann::json()), false));
    auto seen = responder().requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].query, "select=id,name&id=eq.%2Fx");
    EXPECT_FALSE(seen[1].has_query);
    EXPECT_EQ(seen[2].body, "") << "a null body is no body";
    EXPECT_EQ(seen[2].header_count("content-type"), 0u);
}

// Starting with the right prefix is not enough. The bare prefixes, capitals, a digit, a schema
// name, a further slash and a query glued to the name are all refused, and a function needs the
// savrun_ prefix after rpc/ too.
TEST_F(RestExecutor, OnlyTheApplicationsOwnTablesAndFourMethods) {
    const char* tables[] = {"savrun_",          "rpc/savrun_",
                            "Savrun_projects",  "savrun_Projects",
                            "savrun_projects2", "public.savrun_projects",
                            "rpc/buscar",       "",
                            "savrun_a/b",       "rpc/rpc/savrun_x",
                            "savrun_a?select=*"};
    for (const char* table : tables) {
        auto answer = backend_rest_call(BackendStandIn::get().accounts(), request("GET", table), false);
        ASSERT_FALSE(answer) << table;
        EXPECT_EQ(answer.error().into_string(), std::string("Tabla no permitida: ") + table);
    }
    // Methods are compared with their case, so "get" and "Post" are refused although GET and POST
    // are allowed.
    for (const char* method : {"PUT", "get", "Post", "OPTIONS", ""}) {
        auto answer = backend_rest_call(BackendStandIn::get().accounts(), request(method, "savrun_projects"), false);
        ASSERT_FALSE(answer) << method;
        EXPECT_EQ(answer.error().into_string(), std::string("Método no permitido: ") + method);
    }
    // None of the sixteen refused calls, eleven tables and five methods, may have reached the
    // backend.
    EXPECT_EQ(responder().request_count(), 0u);
    EXPECT_TRUE(is_allowed_table("savrun_agent_team_versions"));
    EXPECT_TRUE(is_allowed_table("rpc/savrun_buscar"));
}

// The merge preference needs a POST, a query parameter whose name is exactly on_conflict, and no
// count. In "select=on_conflict=id" the word is part of the value of select, so it does not count,
// while after an ampersand it does. Asking for a count replaces the merge preference instead of
// joining it.
TEST_F(RestExecutor, ThePreferHeaderFollowsCountConflictAndMethod) {
    responder().set_handler([](const auto&) { return ScriptedReply::json(201, "[]"); });
    struct Case {
        const char* method;
        const char* query;
        bool count;
        const char* prefer;
    };
    const Case cases[] = {
        {"POST", "on_conflict=id", false, "return=representation,resolution=merge-duplicates"},
        {"POST", "select=*&on_conflict=project_id,name", false, "return=representation,resolution=merge-duplicates"},
        {"POST", "select=on_conflict=id", false, "return=representation"},
        {"POST", "xon_conflict=id", false, "return=representation"},
        {"PATCH", "on_conflict=id", false, "return=representation"},
        {"POST", "on_conflict=id", true, "return=representation,count=exact"},
        {"GET", "select=id", true, "return=representation,count=exact"},
        {"DELETE", "id=eq.1", false, "return=representation"},
    };
    for (const auto& c : cases) {
        // Forgets the request of the previous case, because only_request() expects exactly one.
        responder().reset();
        responder().set_handler([](const auto&) { return ScriptedReply::json(201, "[]"); });
        ASSERT_TRUE(backend_rest_call(BackendStandIn::get().accounts(), request(c.method, "savrun_skills", std::string(c.query)), c.count));
        EXPECT_EQ(only_request().header("prefer"), c.prefer) << c.method << " " << c.query;
    }
}

TEST_F(RestExecutor, EmptyBodiesAreNullAndOtherBodiesMustBeJson) {
    responder().queue(ScriptedReply{204, ""});
    EXPECT_TRUE(backend_rest_call(BackendStandIn::get().accounts(), request("DELETE", "savrun_threads", "id=eq.1"), false).value().value.is_null());
    // A body of nothing but white space is treated like an empty one, also with a status other
    // than 204.
    responder().queue(ScriptedReply{201, " \n\t "});
    EXPECT_TRUE(backend_rest_call(BackendStandIn::get().accounts(), request("POST", "savrun_threads"), false).value().value.is_null());
    responder().queue(ScriptedReply{200, "[1,"});
    auto broken = backend_rest_call(BackendStandIn::get().accounts(), request("GET", "savrun_threads"), false);
    ASSERT_FALSE(broken);
    // The three characters "[1," are read without error, so the parser reports the end of the text
    // at column 4.
    EXPECT_NE(broken.error().into_string().find("line 1, column 4"), std::string::npos) << broken.error().into_string();
}

// Such bodies are refused whatever their status. With a success status the caller gets the reason.
// With an error status the body merely stops counting as JSON, so its code and message are not
// picked out and the raw text is quoted, NUL byte included.
TEST_F(RestExecutor, ABodyWithANulByteOrTooDeepIsNoJson) {
    // The library alone would read the text before a NUL byte as the answer.
    const std::string nul_answer("[1]\0[2]", 7);
    // The NUL is added as a single char: inside a literal turned into a string without a length,
    // it would end the text there.
    const std::string nul_error = std::string(R"({"code":"23505","message":"m"})") + '\0' + "x";
    const std::tuple<int, std::string, std::string> cases[] = {
        {200, nul_answer, "syntax error: unexpected NUL byte at byte 4"},
        {200, std::string(600, '[') + std::string(600, ']'), "nesting deeper than 512 levels"},
        {409, nul_error, "Supabase respondió 409: " + nul_error},
    };
    for (const auto& [status, body, expected] : cases) {
        responder().queue(ScriptedReply{status, body});
        auto answer = backend_rest_call(BackendStandIn::get().accounts(), request("GET", "savrun_projects"), false);
        ASSERT_FALSE(answer) << expected;
        EXPECT_EQ(answer.error().into_string(), expected);
    }
}

// The short form needs a message that is a string. A code that is a string goes before it in
// brackets, while the numeric 42703 is left out. When the message is the number 5, or the body is
// HTML, the whole body is quoted after the status.
TEST_F(RestExecutor, ErrorAnswersQuoteTheBackend) {
    const std::tuple<int, std::string, std::string> cases[] = {
        {404, R"({"code":"PGRST205","message":"m"})", "Supabase respondió 404: [PGRST205] m"},
        {400, R"({"code":42703,"message":"column x does not exist"})",
         "Supabase respondió 400: column x does not exist"},
        {502, "<html>Bad gateway</html>", "Supabase respondió 502: <html>Bad gateway</html>"},
        {409, R"({"code":"23505","message":5})", R"(Supabase respondió 409: {"code":"23505","message":5})"},
    };
    for (const auto& [status, body, expected] : cases) {
        responder().queue(ScriptedReply{status, body});
        auto answer = backend_rest_call(BackendStandIn::get().accounts(), request("GET", "savrun_projects"), false);
        ASSERT_FALSE(answer) << body;
        EXPECT_EQ(answer.error().into_string(), expected);
    }
}

TEST_F(RestExecutor, TheCountArrivesInOneContentRangeHeader) {
    // The header value is handed on as text, without splitting the range from the total.
    responder().queue(ScriptedReply(200, "[]", {{"Content-Range", "0-24/573"}}));
    EXPECT_EQ(backend_rest_call(BackendStandIn::get().accounts(), request("GET", "savrun_skills"), true).value().content_range, "0-24/573");
    // Two headers leave open which one holds, so the answer counts as having none instead of
    // taking the first or the last.
    responder().queue(ScriptedReply(200, "[]", {{"Content-Range", "0-24/573"}, {"Content-Range", "*/573"}}));
    EXPECT_FALSE(backend_rest_call(BackendStandIn::get().accounts(), request("GET", "savrun_skills"), true).value().content_range);
}

// The handler switches the account while the request is being answered, so the check before
// sending has already passed. Only the second check, made on the answer, can keep rows of the
// previous account from reaching the new one.
TEST_F(RestExecutor, AnAccountSwitchWhileInFlightDropsTheAnswer) {
    responder().set_handler([](const auto&) {
        (void)core::set_current_account(std::string(kOtherUser));
        return ScriptedReply::json(200, R"([{"secret":"of the previous account"}])");
    });
    auto answer = backend_rest_call(BackendStandIn::get().accounts(), request("GET", "savrun_projects"), false);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().into_string(), "[IDENTITY_CHANGED] La cuenta cambió; operación invalidada");
    EXPECT_EQ(responder().request_count(), 1u) << "the backend did answer";

    // The first half left another account signed in. The reset brings the user back, and the
    // identity is read again so that the request starts with the current one.
    BackendStandIn::get().reset(test_session(kUser, "user-token"));
    auto identity = core::current_account().value();
    responder().set_handler([](const auto&) {
        (void)core::set_current_account(std::nullopt);
        return ScriptedReply::json(200, "[]");
    });
    // With no account left at all the caller is told to sign in, not that the account changed.
    EXPECT_EQ(backend_rest_call(BackendStandIn::get().accounts(), DbRequest{identity, "GET", "savrun_projects", {}, {}}, false).error().into_string(),
              "[ACCOUNT_REQUIRED] Inicia sesión para usar Savrun");
}

TEST_F(RestExecutor, TheIdentityIsCheckedBeforeAnythingIsSent) {
    core::Identity stale = identity_;
    // The user stays the same and only the generation differs, which is enough for a refusal.
    // Comparing user ids alone would let this request pass.
    stale.generation += 1;
    EXPECT_EQ(backend_rest_call(BackendStandIn::get().accounts(), DbRequest{stale, "GET", "savrun_projects", {}, {}}, false).error().into_string(),
              "[IDENTITY_CHANGED] La cuenta cambió; operación invalidada");
    responder().queue(ScriptedReply::json(200, "[]"));
    EXPECT_TRUE(backend_rest_call(BackendStandIn::get().accounts(), DbRequest{std::nullopt, "GET", "savrun_projects", {}, {}}, false))
        << "no identity means the current account";
    // Resetting without a session leaves nobody signed in. It also clears the recorded requests,
    // so the count of zero below covers only the last call and not the successful one before it.
    BackendStandIn::get().reset();
    EXPECT_EQ(backend_rest_call(BackendStandIn::get().accounts(), DbRequest{std::nullopt, "GET", "savrun_projects", {}, {}}, false).error().into_string(),
              "[ACCOUNT_REQUIRED] Inicia sesión para usar Savrun");
    EXPECT_EQ(responder().request_count(), 0u);
}

TEST_F(RestExecutor, NothingListeningIsNoConnection) {
    BackendStandIn::get().go_offline();
    auto answer = backend_rest_call(BackendStandIn::get().accounts(), request("GET", "savrun_projects"), false);
    BackendStandIn::get().come_back();
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().into_string().starts_with("Sin conexión con Supabase: ")) << answer.error().into_string();
    // The text must go on after the fixed prefix, so that the cause of the failed connection is
    // shown too.
    EXPECT_GT(answer.error().into_string().size(), std::string("Sin conexión con Supabase: ").size());
}

}  // namespace rest_executor_test
}  // namespace savrun::account
