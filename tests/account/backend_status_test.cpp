/*
 * Covers the status shown for the backend choice and the connection test run against a candidate
 * local backend. The status tests pair a backend in force, built in memory, with a saved file in a
 * temporary folder, and check whether a restart is reported as due. The connection tests run
 * against a scripted HTTP server on this machine: replies are queued first, then the call is made,
 * and the recorded requests are inspected afterwards. Failures are identified by code and by
 * parameters such as host and status.
 */
#include "account/backend_status.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/http_responder.h"
#include "support/temp_dir.h"
#include "support/error_text.h"

namespace savrun::account {
namespace backend_status_test {

using savrun::testing::HttpResponder;
using savrun::testing::ScriptedReply;
using testing::TempDir;
using testing::write_file;
using Json = nlohmann::ordered_json;

constexpr const char* kKey = "sb_publishable_TestKeyForTheStatus_012345678";

// Address and key are pasted into the JSON without escaping, so arguments must not contain quotes
// or backslashes.
std::string local_file(const std::string& url, const std::string& key = kKey) {
    return R"({"mode":"local","url":")" + url + R"(","publishableKey":")" + key + R"("})";
}

ActiveBackend local_active(const std::string& url, const std::string& key = kKey) {
    ActiveBackend active;
    active.local = true;
    active.url = url;
    active.publishable_key = key;
    return active;
}

std::string code_of(const std::string& text) {
    auto parsed = base::parse_error_text(text);
    return parsed ? parsed->code : "<no code: " + text + ">";
}

TEST(BackendStatus, ComparesTheBackendInForceWithTheSavedChoice) {
    TempDir dir;
    // Nothing saved, hosted in force.
    auto status = backend_status_of(ActiveBackend{}, dir.path());
    // Comparing the dumped text fixes the order of the fields as well as their values; a new or
    // moved field needs a change here.
    EXPECT_EQ(serialize_backend_status(status).dump(),
              R"({"active":"cloud","activeHost":null,"saved":"cloud","savedUrl":null,"hasKey":false,)"
              R"("restartNeeded":false,"problem":null,"defaultUrl":"http://127.0.0.1:54321","hostedConfigured":false})");
    status.hosted_configured = true;
    EXPECT_TRUE(serialize_backend_status(status).dump().ends_with(R"("hostedConfigured":true})"));
    status.hosted_configured = false;

    // The same local backend saved as is in force.
    write_file(dir / "backend.json", local_file("http://localhost:54321/"));
    // The file says localhost with a trailing slash and the backend in force says 127.0.0.1. They
    // count as equal because the saved address is normalised before the comparison.
    status = backend_status_of(local_active("http://127.0.0.1:54321"), dir.path());
    EXPECT_EQ(status.active, BackendMode::local);
    EXPECT_EQ(status.active_host, "127.0.0.1:54321");
    EXPECT_EQ(status.saved_url, "http://127.0.0.1:54321");
    EXPECT_TRUE(status.has_key);
    EXPECT_FALSE(status.restart_needed);

    // Another key saved, another address saved, the file removed: a restart is due.
    EXPECT_TRUE(backend_status_of(local_active("http://127.0.0.1:54321", "sb_publishable_other"), dir.path())
                    .restart_needed);
    // The file still holds port 54321, so a process running against 9999 differs from it in the
    // address alone.
    EXPECT_TRUE(backend_status_of(local_active("http://127.0.0.1:9999"), dir.path()).restart_needed);
    std::filesystem::remove(dir / "backend.json");
    status = backend_status_of(local_active("http://127.0.0.1:54321"), dir.path());
    EXPECT_EQ(status.saved, BackendMode::cloud);
    EXPECT_TRUE(status.restart_needed);
}

TEST(BackendStatus, ADamagedFileCountsAsCloudAndTheStartProblemIsKept) {
    TempDir dir;
    write_file(dir / "backend.json", "{not json");
    ActiveBackend active;
    active.problem = "[BACKEND_FILE_CORRUPT] backend.json está dañado; se usa la nube de Savrun.";
    auto status = backend_status_of(active, dir.path());
    EXPECT_EQ(status.saved, BackendMode::cloud);
    // The unreadable file counts as the cloud, and the default ActiveBackend is the cloud too, so
    // both sides agree and no restart is asked for.
    EXPECT_FALSE(status.restart_needed);
    EXPECT_EQ(status.problem, active.problem);
    EXPECT_EQ(serialize_backend_status(status)["problem"], *active.problem);
}

TEST(BackendConnectionTest, NothingListeningIsNoServerWithinTheLimit) {
    // Takes a port with nothing listening on it, so the connection attempt itself fails rather
    // than the reply.
    const auto port = savrun::testing::unused_loopback_port();
    const auto started = std::chrono::steady_clock::now();
    auto result = test_backend_connection("http://127.0.0.1:" + std::to_string(port), kKey);
    // The bound is six seconds plus half a second of slack for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6) + std::chrono::milliseconds(500));
    ASSERT_FALSE(result);
    EXPECT_EQ(code_of(result.error().into_string()), "BACKEND_TEST_NO_SERVER");
    const std::string host = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(base::parse_error_text(result.error().into_string())->params.at("host"), host);
    EXPECT_EQ(base::error_message(result.error().into_string()),
              "No hay un Supabase respondiendo en " + host + ". Arráncalo con `supabase start`.");
}

TEST(BackendConnectionTest, AServerThatDoesNotAnswerInTimeIsNoServer) {
    HttpResponder responder;
    ScriptedReply slow(200, "{}");
    // The reply would come after 8 seconds and the call must be back before 7, so the test passes
    // only if the client gives up by itself.
    slow.delay = std::chrono::seconds(8);
    responder.queue(slow);
    const auto started = std::chrono::steady_clock::now();
    auto result = test_backend_connection(responder.base_url(), kKey);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(7000));
    ASSERT_FALSE(result);
    EXPECT_EQ(code_of(result.error().into_string()), "BACKEND_TEST_NO_SERVER");
}

TEST(BackendConnectionTest, TheHealthAndTableProbesDecideTheAnswer) {
    // A table status of 0 means that no second reply is queued, because the health probe alone
    // settles the answer in those rows.
    struct Case {
        int health;
        int table;
        std::string expected;  // a code, or "ok"
    };
    // A 401 or 403 from the table still counts as success, so being denied the rows is not taken
    // as a missing schema. A 404 is what reports the schema as missing, and 500 falls into the
    // unexpected statuses.
    const Case cases[] = {
        {404, 0, "BACKEND_TEST_NOT_SUPABASE"}, {401, 0, "BACKEND_TEST_NOT_SUPABASE"},
        {200, 200, "ok"},                      {200, 401, "ok"},
        {200, 403, "ok"},                      {200, 404, "BACKEND_TEST_SCHEMA_MISSING"},
        {200, 500, "BACKEND_TEST_UNEXPECTED_STATUS"},
    };
    for (const auto& c : cases) {
        HttpResponder responder;
        responder.queue(ScriptedReply::json(c.health, "{}"));
        if (c.table) responder.queue(ScriptedReply::json(c.table, "[]"));
        // The trailing slash and the blanks around the key check that both are cleaned before use;
        // the header comparison below expects the bare key.
        auto result = test_backend_connection(responder.base_url() + "/", " " + std::string(kKey) + " ");
        const std::string host = responder.base_url().substr(7);
        if (c.expected == "ok") {
            ASSERT_TRUE(result) << result.error().into_string();
            EXPECT_EQ(*result, "Conectado a " + host + ": el esquema de Savrun está aplicado.");
        } else {
            ASSERT_FALSE(result) << c.health << "/" << c.table;
            EXPECT_EQ(code_of(result.error().into_string()), c.expected);
            EXPECT_EQ(base::parse_error_text(result.error().into_string())->params.at("host"), host);
        }
        auto seen = responder.requests();
        // With a failing health reply just the first request is checked; the exact count of two is
        // asserted for rows that reach the table probe.
        ASSERT_GE(seen.size(), 1u);
        EXPECT_EQ(seen[0].path, "/auth/v1/health");
        EXPECT_EQ(seen[0].header("apikey"), kKey);
        if (c.table) {
            ASSERT_EQ(seen.size(), 2u);
            EXPECT_EQ(seen[1].path + "?" + seen[1].query, "/rest/v1/savrun_projects?select=id&limit=1");
            EXPECT_EQ(seen[1].header_count("authorization"), 0u) << "the key alone, no token";
        }
    }
}

TEST(BackendConnectionTest, AnUnexpectedStatusIsNamed) {
    HttpResponder responder;
    responder.queue(ScriptedReply::json(200, "{}"));
    // The health probe passes and the table probe gets the 502, so the status in the message is
    // that of the second request.
    responder.queue(ScriptedReply::json(502, "bad"));
    auto result = test_backend_connection(responder.base_url(), kKey);
    ASSERT_FALSE(result);
    EXPECT_EQ(base::parse_error_text(result.error().into_string())->params.at("estado"), "502");
    EXPECT_EQ(base::error_message(result.error().into_string()),
              responder.base_url().substr(7) + " respondió con un estado inesperado (502).");
}

TEST(BackendConnectionTest, TheAddressAndKeyAreCheckedBeforeAnythingIsSent) {
    HttpResponder responder;
    // The address is valid here and the key is not; the next call reverses this. Each check is
    // thus seen to refuse on its own.
    auto secret = test_backend_connection(responder.base_url(), "sb_secret_0123456789abcdef");
    ASSERT_FALSE(secret);
    EXPECT_EQ(code_of(secret.error().into_string()), "BACKEND_KEY_SECRET");
    auto remote = test_backend_connection("http://192.168.1.10:54321", kKey);
    ASSERT_FALSE(remote);
    EXPECT_EQ(code_of(remote.error().into_string()), "BACKEND_URL_INVALID");
    // The count covers both calls. The secret key was aimed at this very server, so zero requests
    // shows that it was refused before being sent.
    EXPECT_EQ(responder.request_count(), 0u);
}

}  // namespace backend_status_test
}  // namespace savrun::account
