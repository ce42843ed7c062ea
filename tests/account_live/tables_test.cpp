/*
 * Sends table requests through db_request and checks what the schema probes say about a complete,
 * an emptied and an outdated database. Requests carry the identity that is current when they are
 * built, so each test signs in before calling request(). Tests that damage the shared backend's
 * schema use LiveSchema, which rebuilds it afterwards; the one that needs a database without
 * tables from the start launches its own backend.
 */
#include "account/backend_schema.h"
#include "core/identity.h"
#include "live_fixture.h"

namespace savrun::account {
namespace {

constexpr const char* kMissingTables =
    "Faltan las tablas de Savrun: corre db/schema.sql en el SQL Editor de Supabase";
constexpr const char* kOutdated =
    "El esquema de la base está desactualizado: vuelve a correr db/schema.sql en el SQL Editor de Supabase (no "
    "borra datos)";

// Puts the schema back after a test that took part of it away; the script
// can run again over what is there without losing rows.
class LiveSchema : public LiveAccount {
protected:
    void TearDown() override {
        // Without a backend there is no schema to restore, and backend() would dereference null.
        if (process().backend()) {
            const std::string root = SAVRUN_SOURCE_DIR;
            // The prelude goes first, then the project's own schema. Without both, later tests in
            // this process would meet a missing table or column.
            EXPECT_TRUE(backend().sql_file(root + "/tests/fakes/supabase/prelude.sql"));
            EXPECT_TRUE(backend().sql_file(root + "/db/schema.sql"));
        }
        // Comes last because it resets the process through which the scripts above reach the
        // backend.
        LiveAccount::TearDown();
    }
};

DbRequest request(std::string method, std::string table, std::optional<std::string> query,
                  std::optional<nlohmann::json> body = std::nullopt) {
    // value() throws when nobody is signed in. A request built before an account change keeps the
    // earlier identity.
    return DbRequest{core::current_account().value(), std::move(method), std::move(table), std::move(query),
                     std::move(body)};
}

TEST_F(LiveAccount, DbRequestWritesAndReadsOnlyTheUsersOwnRows) {
    const auto owner = signed_in(fresh_email("olga"));
    // On a POST the select names the columns to send back. The body has no user_id, yet the row
    // returns with the owner's.
    auto inserted = db_request(request("POST", "savrun_projects", "select=id,name,user_id",
                                       nlohmann::json{{"name", "Mi proyecto"}, {"path", "/home/olga/p"}}));
    ASSERT_TRUE(inserted) << inserted.error().into_string();
    ASSERT_TRUE(inserted->is_array());
    ASSERT_EQ(inserted->size(), 1u);
    EXPECT_EQ((*inserted)[0]["user_id"], owner);
    const auto project = (*inserted)[0]["id"];

    auto read = db_request(request("GET", "savrun_projects", "select=id,name&limit=5"));
    ASSERT_TRUE(read) << read.error().into_string();
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ((*read)[0]["name"], "Mi proyecto");

    // Another user of the same backend sees none of it.
    signed_in(fresh_email("pablo"));
    auto other = db_request(request("GET", "savrun_projects", "select=id"));
    ASSERT_TRUE(other) << other.error().into_string();
    EXPECT_TRUE(other->empty());
    // Deleting another user's row is no error: the filter matches nothing this user can see, so
    // the answer is an empty array.
    auto deleted = db_request(request("DELETE", "savrun_projects", "id=eq." + project.get<std::string>()));
    ASSERT_TRUE(deleted) << deleted.error().into_string();
    EXPECT_TRUE(deleted->empty());
}

TEST_F(LiveAccount, SchemaProbeOfTheCurrentSchemaFindsNothingMissing) {
    signed_in(fresh_email("quique"));
    auto status = db_status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->dump(), Json({{"configured", true},
                                    {"host", backend().url().substr(std::string("http://").size())},
                                    {"error", nullptr}})
                                  .dump());
}

TEST_F(LiveSchema, SchemaProbeWithoutTheTables) {
    signed_in(fresh_email("rosa"));
    // The cascade takes the tables along; an empty public schema is created again, so only its
    // contents are missing.
    ASSERT_TRUE(backend().sql("drop schema public cascade; create schema public;"));
    auto status = db_status();
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["error"], kMissingTables);
}

TEST_F(LiveSchema, SchemaProbeOfAnOutdatedSchema) {
    signed_in(fresh_email("sara"));
    // Removes one column and what depends on it while the table stays, which must read as outdated
    // rather than missing.
    ASSERT_TRUE(backend().sql("alter table public.savrun_projects drop column device_id cascade;"));
    auto status = db_status();
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["error"], kOutdated);
}

TEST_F(LiveAccount, BackendTestOfTheStandIn) {
    auto tested = backend_test(backend().url(), backend().publishable_key());
    ASSERT_TRUE(tested);
    // Two layers of result: the command itself succeeds, and the verdict on the backend is the
    // "ok" field inside the answer.
    EXPECT_EQ((*tested)["ok"], true) << tested->dump();

    std::string why;
    // A second backend started without the schema, so the shared one stays intact; why explains a
    // failed start.
    auto bare = savrun::testing::LiveBackend::start(why, {"--no-schema"});
    ASSERT_TRUE(bare) << why;
    auto missing = backend_test(bare->url(), bare->publishable_key());
    ASSERT_TRUE(missing);
    EXPECT_EQ((*missing)["ok"], false);
    EXPECT_TRUE((*missing)["message"].get<std::string>().starts_with("[BACKEND_TEST_SCHEMA_MISSING]"))
        << missing->dump();
}

}  // namespace
}  // namespace savrun::account
