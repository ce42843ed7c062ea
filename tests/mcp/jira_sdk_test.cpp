// The Jira connector against the MCP SDK's own server over its streamable
// HTTP transport (tests/fakes/mcp_peers/jira_server.js), reached at the
// build's Atlassian address through the HTTP client's test settings: an
// HTTPS stand-in on loopback whose certificate authority alone is trusted.
#include <gtest/gtest.h>

#include "base/url.h"
#include "core/keyring_entry.h"
#include "mcp/jira_call.h"
#include "mcp/jira_fixtures.h"
#include "mcp/jira_session_internal.h"
#include "support/accounts.h"
#include "support/mcp_peer.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"

namespace savrun::mcp {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

const std::string kMarker = "savrun-7c9e6679-7425-40de-944b-e07fc1f90ae7";

class JiraSdkTest : public ::testing::Test {
protected:
    void SetUp() override {
        SAVRUN_REQUIRE_SECRET_SERVICE();
        if (!savrun::testing::mcp_peers_installed()) GTEST_SKIP() << "npm ci in tests/fakes/mcp_peers has not run";
        const auto url = base::parse_web_url(jira_mcp_url());
        ASSERT_TRUE(url);
        ASSERT_EQ(url->scheme, "https");
        const auto certificates = savrun::testing::make_test_certificates(dir_.path(), {url->host});
        peer_ = std::make_unique<savrun::testing::McpPeer>(
            savrun::testing::kMcpPeers / "jira_server.js", std::vector<std::string>{},
            std::vector<std::string>{"TOKEN=token-de-prueba", "CERT=" + certificates.server_certificate.string(),
                                     "KEY=" + certificates.server_key.string()});
        ASSERT_TRUE(peer_->ready());
        connector_.client.trust_only_ca_file = certificates.ca_certificate;
        connector_.client.connect_to = {url->host + ":" + std::to_string(url->port.value_or(443)) + ":127.0.0.1:" +
                                        std::to_string(peer_->port())};
        ASSERT_TRUE(core::write_secret(me_.user_id, "atlassian", "Authorization", "Bearer token-de-prueba"));
    }
    void TearDown() override { savrun::testing::remove_account_items(me_.user_id); }

    Result<ordered_json> call(std::string operation, std::string issue_key = {}) {
        auto r = testing::jira_request(std::move(operation));
        r.issue_key = std::move(issue_key);
        r.title = "Acuerdo de la junta";
        r.description = "Revisar el presupuesto.\n\n" + kMarker;
        r.marker = kMarker;
        return jira_call(connector_, slots_, r, me_);
    }

    json seen() {
        auto client = platform::make_http_client(connector_.client);
        auto url = std::string(jira_mcp_url());
        url = url.substr(0, url.find("/v1/")) + "/__seen";
        auto answer = client->send({"GET", url, {}, std::nullopt});
        EXPECT_TRUE(answer) << answer.error().text;
        return answer ? json::parse(answer->body) : json();
    }

    savrun::testing::TempDir dir_;
    savrun::testing::SignedInAccount account_;
    core::Identity me_ = account_.identity();
    std::unique_ptr<savrun::testing::McpPeer> peer_;
    JiraConnector connector_;
    OAuthSlots slots_;
};

TEST_F(JiraSdkTest, ListsCreatesFindsUpdatesAndReadsBackAnIssue) {
    auto sites = call("sites");
    ASSERT_TRUE(sites) << sites.error();
    ASSERT_TRUE(sites->is_array());
    EXPECT_EQ((*sites)[0]["id"], "cloud-1");
    auto projects = call("projects");
    ASSERT_TRUE(projects) << projects.error();
    EXPECT_EQ((*projects)["values"][0]["key"], "PROJ");
    auto types = call("types");
    ASSERT_TRUE(types) << types.error();
    EXPECT_EQ((*types)["issueTypes"].size(), 2u);

    auto none = call("find");
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, ordered_json::parse(R"({"issues":[]})"));
    auto created = call("create");
    ASSERT_TRUE(created) << created.error();
    ASSERT_TRUE((*created)["key"].is_string());
    const std::string key = (*created)["key"];
    EXPECT_TRUE(key.starts_with("PROJ-") && key.size() > 5 &&
                std::all_of(key.begin() + 5, key.end(), [](char c) { return c >= '0' && c <= '9'; }))
        << key;
    auto found = call("find");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ((*found)["issues"].size(), 1u);

    auto updated = call("update", key);
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_TRUE(updated->is_null());
    auto issue = call("issue", key);
    ASSERT_TRUE(issue) << issue.error();
    EXPECT_EQ((*issue)["key"], key);
    EXPECT_EQ((*issue)["fields"]["summary"], "Acuerdo de la junta");
    EXPECT_EQ((*issue)["fields"]["description"], "Revisar el presupuesto.\n\n" + kMarker);

    // What the server saw: {} for the sites' tool, the exact JQL, and the
    // negotiated version on every request after initialize.
    const auto messages = seen();
    std::size_t calls = 0;
    for (const auto& m : messages) {
        if (m["method"] == "initialize") {
            EXPECT_TRUE(m["protocolVersion"].is_null());
            continue;
        }
        EXPECT_EQ(m["protocolVersion"], "2025-06-18") << m.dump();
        EXPECT_TRUE(m["sessionId"].is_string()) << m.dump();
        if (m["method"] != "tools/call") continue;
        if (++calls == 1) EXPECT_EQ(m["arguments"], json::object());
        if (m["arguments"].contains("jql"))
            EXPECT_EQ(m["arguments"]["jql"], "project = PROJ AND text ~ \"\\\"" + kMarker + "\\\"\"");
    }
    EXPECT_EQ(calls, 8u);
}

TEST_F(JiraSdkTest, AWrongTokenIsAStatusAndNothingElseIsSent) {
    ASSERT_TRUE(core::write_secret(me_.user_id, "atlassian", "Authorization", "Bearer otro"));
    EXPECT_EQ(call("sites").error().into_string(),
              "[JIRA_HTTP_STATUS] Jira respondió 401 Unauthorized; revisa la conexión y los permisos\n\x1fparams="
              "{\"estado\":\"401 Unauthorized\",\"no_enviado\":\"1\"}");
    EXPECT_EQ(seen().size(), 1u);
}

}  // namespace
}  // namespace savrun::mcp
