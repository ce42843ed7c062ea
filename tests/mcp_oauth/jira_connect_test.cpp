// "Conectar Jira" without the page: the OAuth connection of the "atlassian"
// server against the Jira stand-in (tests/fakes/mcp_peers/jira_server.js),
// reached at the build's Atlassian address through the HTTP clients' test
// settings. The stand-in answers 401 with its protected-resource document,
// which names its own authorization server (a certified OpenID provider on
// loopback); the stored token then carries the connector's calls, whose
// tool catalogue comes in pages.
#include <thread>

#include <gtest/gtest.h>

#include "base/url.h"
#include "core/keyring_entry.h"
#include "mcp/jira_call.h"
#include "mcp/jira_fixtures.h"
#include "mcp/jira_session_internal.h"
#include "mcp/oauth_connect.h"
#include "mcp/oauth_http.h"
#include "mcp/oauth_state.h"
#include "mcp/oauth_state_internal.h"
#include "platform/http.h"
#include "support/accounts.h"
#include "support/loopback_client.h"
#include "support/mcp_peer.h"
#include "support/memory_keyring.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"

namespace savrun::mcp {
namespace {

using nlohmann::json;

// The connector's scopes as the tools screen asks for them.
const std::vector<std::string> kJiraScopes = {"read:jira-work", "write:jira-work", "read:me", "read:account",
                                              "offline_access"};

// The browser: asks for the authorization page and follows its redirect
// to the loopback receiver, on a thread of its own.
struct Browser {
    std::vector<std::string> urls;
    std::vector<std::thread> threads;
    ~Browser() {
        for (auto& t : threads) t.join();
    }
    UrlOpener opener() {
        return [this](const std::string& url) -> Result<void> {
            urls.push_back(url);
            threads.emplace_back([url] {
                auto client = platform::make_http_client({});
                auto page = client->send({"GET", url, {}, std::nullopt});
                if (!page || page->status != 302) return;
                const auto location = std::string(page->header_values("location").at(0));
                const auto port = static_cast<std::uint16_t>(std::stoi(location.substr(location.rfind(':') + 1)));
                (void)savrun::testing::http_exchange(port,
                                                     savrun::testing::http_get(location.substr(location.find("/callback"))));
            });
            return {};
        };
    }
};

class JiraConnect : public ::testing::Test {
protected:
    void SetUp() override {
        if (!savrun::testing::mcp_peers_installed()) GTEST_SKIP() << "npm ci in tests/fakes/mcp_peers has not run";
        const auto url = base::parse_web_url(jira_mcp_url());
        ASSERT_TRUE(url);
        const auto certificates = savrun::testing::make_test_certificates(dir_.path(), {url->host});
        const auto auth_port = savrun::testing::unused_loopback_port();
        peer_ = std::make_unique<savrun::testing::McpPeer>(
            savrun::testing::kMcpPeers / "jira_server.js", std::vector<std::string>{},
            std::vector<std::string>{"AUTH_PORT=" + std::to_string(auth_port),
                                     "PUBLIC_URL=" + std::string(jira_mcp_url()),
                                     "CERT=" + certificates.server_certificate.string(),
                                     "KEY=" + certificates.server_key.string()});
        ASSERT_TRUE(peer_->ready());
        for (int i = 0; i < 200 && !savrun::testing::loopback_accepts(auth_port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        network_.connect_to = {url->host + ":" + std::to_string(url->port.value_or(443)) + ":127.0.0.1:" +
                               std::to_string(peer_->port())};
        network_.trust_only_ca_file = certificates.ca_certificate;
        connector_.client = network_;
        detail::set_oauth_test_network(network_.connect_to, network_.trust_only_ca_file);
    }
    void TearDown() override { detail::set_oauth_test_network({}, std::nullopt); }

    json peer_json(std::string_view path) {
        auto client = platform::make_http_client(network_);
        auto url = std::string(jira_mcp_url());
        url = url.substr(0, url.find("/v1/")) + std::string(path);
        auto answer = client->send({"GET", url, {}, std::nullopt});
        EXPECT_TRUE(answer) << answer.error().text;
        return answer ? json::parse(answer->body) : json();
    }

    savrun::testing::TempHome home_;
    savrun::testing::TempDir dir_;
    savrun::testing::ScopedMemoryKeyring keyring_;
    savrun::testing::SignedInAccount account_;
    core::Identity me_ = account_.identity();
    platform::HttpClientSettings network_;
    JiraConnector connector_;
    OAuthSlots slots_;
    OAuthCancel cancel_;
    core::TaskRuntime runtime_;
    std::unique_ptr<savrun::testing::McpPeer> peer_;
    Browser browser_;
};

TEST_F(JiraConnect, TheConnectionFindsTheEndpointsAuthorizationAndItsTokenCarriesTheCalls) {
    auto sites = jira_call(connector_, slots_, testing::jira_request("sites"), me_);
    ASSERT_FALSE(sites);
    EXPECT_EQ(sites.error().code(), "JIRA_NOT_CONNECTED");

    auto answer = mcp_oauth_connect({slots_, cancel_, runtime_, browser_.opener()}, "atlassian",
                                    std::string(jira_mcp_url()), kJiraScopes, me_);
    ASSERT_TRUE(answer) << answer.error().into_string();
    EXPECT_EQ(answer->at("renewable"), true) << "offline_access came with prompt=consent";
    EXPECT_EQ(answer->at("scope"), "read:jira-work write:jira-work read:me read:account offline_access");
    const auto state = read_oauth_state(me_.user_id, "atlassian").value();
    EXPECT_EQ(state.resource, jira_mcp_url());
    const auto auth = peer_json("/__auth");
    EXPECT_EQ(auth["authorizations"][0]["prompt"], "consent");

    sites = jira_call(connector_, slots_, testing::jira_request("sites"), me_);
    ASSERT_TRUE(sites) << sites.error().into_string();
    EXPECT_EQ((*sites)[0]["id"], "cloud-1");
    // Seven tools in pages of three: the catalogue took three requests.
    std::size_t pages = 0;
    for (const auto& m : peer_json("/__seen"))
        if (m["method"] == "tools/list") ++pages;
    EXPECT_EQ(pages, 3u);
}

}  // namespace
}  // namespace savrun::mcp
