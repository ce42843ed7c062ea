#include "account/table_access.h"

#include <gtest/gtest.h>

#include "account/commands.h"
#include "core/identity.h"
#include "support/backend_stand_in.h"
#include "support/error_text.h"

namespace savrun::account {
namespace table_access_test {

using savrun::testing::BackendStandIn;
using savrun::testing::ScriptedReply;
using savrun::testing::test_session;
using Json = nlohmann::ordered_json;

constexpr const char* kUser = "0b0c6f1e-8d1c-4b8e-9a51-6f1e2f3a4b5c";
constexpr const char* kMissingTables =
    "Faltan las tablas de Savrun: corre db/schema.sql en el SQL Editor de Supabase";
constexpr const char* kOutdated =
    "El esquema de la base está desactualizado: vuelve a correr db/schema.sql en el SQL Editor de Supabase (no "
    "borra datos)";

Accounts& accounts() { return BackendStandIn::get().accounts(); }

// Both forms give the same request. The array is positional: identity, method, table, query, body.
// Unknown object fields are ignored, and null stands for an absent identity, query or body. The
// body may also be left off the end of the array, as the last case shows.
TEST(DbRequestJson, ReadsTheObjectAndTheArrayForms) {
    auto object = read_db_request(Json::parse(
        R"({"identity":{"userId":"u","generation":3},"method":"GET","table":"savrun_x","query":"a=eq.1","extra":1})"));
    ASSERT_TRUE(object) << object.error();
    EXPECT_EQ(object->identity, (core::Identity{"u", 3}));
    EXPECT_EQ(object->method, "GET");
    EXPECT_EQ(object->table, "savrun_x");
    EXPECT_EQ(object->query, "a=eq.1");
    EXPECT_FALSE(object->body);

    auto array = read_db_request(Json::parse(R"([["u", 4], "POST", "rpc/savrun_f", null, {"b": [1]}])"));
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(array->identity, (core::Identity{"u", 4}));
    EXPECT_FALSE(array->query);
    EXPECT_EQ(array->body, nlohmann::json::parse(R"({"b": [1]})"));

    auto bare = read_db_request(Json::parse(R"({"identity":null,"method":"DELETE","table":"t","body":null})"));
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->identity);
    EXPECT_FALSE(bare->body) << "a null body is no body";
    EXPECT_TRUE(read_db_request(Json::parse(R"([null, "GET", "t", null])")));
}

// A refusal comes from a missing method or table, a value of the wrong type, an array of two or
// six elements, or a value that is neither object nor array. Wrong types are not converted: a
// numeric query is an error and does not become text.
TEST(DbRequestJson, RefusesIllFormedRequests) {
    for (const char* text : {R"({"table":"t"})", R"({"method":"GET"})", R"({"method":1,"table":"t"})",
                             R"({"method":"GET","table":"t","query":5})",
                             R"({"identity":"someone","method":"GET","table":"t"})", R"(["GET","t"])",
                             R"([null,"GET","t",null,null,6])", R"("GET savrun_x")", "null"}) {
        auto read = read_db_request(Json::parse(text));
        EXPECT_FALSE(read) << text;
    }
    EXPECT_EQ(read_db_request(Json::parse(R"({"table":"t"})")).error().into_string(), "missing field `method`");
}

// Status and wording both count. A 400 means an outdated schema whatever its body says, even
// "algo", while the same body with 500 is passed on as a plain answer. A 500 whose message says
// that a relation does not exist is again read as outdated. In the plain form, a code found in the
// body is put in brackets before the message.
TEST(SchemaProbe, ClassifiesARefusalByItsStatusAndTheBackendsWords) {
    struct Case {
        std::uint16_t status;
        const char* body;
        std::string expected;
    };
    const Case cases[] = {
        {404,
         R"({"code":"PGRST205","message":"Could not find the table 'public.savrun_projects' in the schema cache"})",
         kMissingTables},
        {400, R"({"code":"42703","message":"column savrun_projects.device_id does not exist"})", kOutdated},
        {400, "algo", kOutdated},
        {500, R"({"message":"relation savrun_x does not exist"})", kOutdated},
        {500, "algo", "Supabase respondió 500: algo"},
        {403, R"({"code":"42501","message":"permission denied"})", "Supabase respondió 403: [42501] permission denied"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classify_probe_refusal(RestReply{c.status, c.body, std::nullopt}), c.expected) << c.body;
}

TEST(SchemaProbe, FailuresWithoutAnAnswerAreReportedAsTheyAre) {
    auto& stand_in = BackendStandIn::get();
    stand_in.reset(test_session(kUser));
    stand_in.go_offline();
    auto status = db_status(accounts());
    stand_in.come_back();
    // db_status itself succeeds even when the backend cannot be reached; the failure is carried in
    // the "error" field.
    ASSERT_TRUE(status);
    const auto error = (*status)["error"].get<std::string>();
    EXPECT_TRUE(error.starts_with("Sin conexión con Supabase: ")) << error;
}

TEST(SchemaProbe, AnUnresolvedConfigurationIsReportedWithoutProbing) {
    BackendStandIn::get().reset(test_session(kUser));
    // The hosted backend built without a publishable key.
    auto config = resolve_backend_config(ActiveBackend{},
                                         {R"({"url":"https://x.supabase.co","publishableKey":" "})", "hosted.json"});
    ASSERT_FALSE(config);
    auto status = probe_backend_schema(accounts(), config);
    // Json is an ordered type here, so comparing the dumped text also fixes the order of the
    // fields.
    EXPECT_EQ(status.dump(), Json({{"configured", false}, {"host", nullptr}, {"error", config.error().into_string()}}).dump());
    EXPECT_EQ(status["error"], "Falta la llave publicable en hosted.json");
    EXPECT_EQ(BackendStandIn::get().responder().request_count(), 0u);
}

TEST(SchemaProbe, RunsTheSevenProbesInOrderUntilOneFails) {
    auto& stand_in = BackendStandIn::get();
    stand_in.reset(test_session(kUser));
    stand_in.responder().set_handler([](const auto& request) {
        // Refusing just this table stops the probes at the fourth request: projects, threads and
        // subtasks have been answered by then, and the remaining three must not be sent.
        if (request.path == "/rest/v1/savrun_artifacts")
            return ScriptedReply::json(400, R"({"code":"42703","message":"column savrun_artifacts.id does not exist"})");
        return ScriptedReply::json(200, "[]");
    });
    auto status = db_status(accounts());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->dump(),
              Json({{"configured", true}, {"host", stand_in.base_url().substr(7)}, {"error", kOutdated}}).dump());
    auto seen = stand_in.responder().requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].path + "?" + seen[0].query, "/rest/v1/savrun_projects?select=id,routing_rules,user_id,device_id&limit=1");
    EXPECT_EQ(seen[1].path + "?" + seen[1].query, "/rest/v1/savrun_threads?select=id,team&limit=1");
    EXPECT_EQ(seen[2].path + "?" + seen[2].query, "/rest/v1/savrun_subtasks?select=id,effort&limit=1");

    // Empties the request log so that the second run is counted from zero. With every probe
    // answered, all seven are sent and the error is null.
    stand_in.responder().reset();
    stand_in.responder().set_handler([](const auto&) { return ScriptedReply::json(200, "[]"); });
    EXPECT_EQ((*db_status(accounts()))["error"], nullptr);
    EXPECT_EQ(stand_in.responder().request_count(), 7u);
}

// The probes need an account too. Without one, the text of the identity guard becomes the status
// error, and no request leaves.
TEST(SchemaProbe, WithNobodySignedInTheGuardsTextIsTheError) {
    BackendStandIn::get().reset(std::nullopt);
    auto status = db_status(accounts());
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["error"], core::account_required_text());
    EXPECT_EQ(BackendStandIn::get().responder().request_count(), 0u);
}

TEST(DbRequestCommand, AnIdentityOfAPreviousAccountSendsNothing) {
    auto& stand_in = BackendStandIn::get();
    stand_in.reset(test_session(kUser));
    // Taken before the account changes below. The user id is the same afterwards, so the
    // generation is what makes this identity stale; comparing ids alone would let the request
    // through.
    const auto before = core::current_account().value();
    // Another account came and went: the old identity is stale.
    (void)core::set_current_account(std::nullopt);
    (void)core::set_current_account(kUser);
    stand_in.responder().set_handler([](const auto&) { return ScriptedReply::json(200, "[]"); });
    auto answer = db_request(accounts(), DbRequest{before, "GET", "savrun_projects", "select=*&limit=1", std::nullopt});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().into_string(), core::identity_changed_text());
    EXPECT_EQ(stand_in.responder().request_count(), 0u);

    // The same request with a fresh identity passes, which shows that the identity was the reason
    // for the refusal above.
    auto current = db_request(accounts(), DbRequest{core::current_account().value(), "GET", "savrun_projects", "select=*&limit=1",
                                        std::nullopt});
    ASSERT_TRUE(current) << current.error().into_string();
    EXPECT_EQ(*current, Json::array());
}

}  // namespace table_access_test
}  // namespace savrun::account
