// The hosted backend as a user of the shipped program reaches it: no
// "backend.json", the address and key built into this test binary
// ("https://hosted.savrun.test/"), TLS checked against a certificate
// authority that only this binary trusts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "account/accounts.h"
#include "account/active_session.h"
#include "account/auth_executor.h"
#include "account/backend_config.h"
#include "account/rest_executor.h"
#include "account/session_slots.h"
#include "core/data_dir.h"
#include "core/identity.h"
#include "support/backend_stand_in.h"
#include "support/http_responder.h"
#include "support/memory_keyring.h"
#include "support/temp_dir.h"

namespace savrun::account {
namespace {

using savrun::testing::HttpResponder;
using savrun::testing::ScriptedReply;

constexpr const char* kUser = "0b0c6f1e-8d1c-4b8e-9a51-6f1e2f3a4b5c";

// One hosted backend for the whole process: a TLS responder on the loopback interface, a store in
// memory and the Accounts that use both. It is built on the first call of get() and then shared by
// all the tests.
struct HostedStandIn {
    savrun::testing::TempDir root;  // removed when the process ends
    savrun::testing::TestCertificates certificates;
    std::unique_ptr<HttpResponder> responder;
    std::shared_ptr<savrun::testing::MemoryKeyring> credentials = std::make_shared<savrun::testing::MemoryKeyring>();
    // Declared last and therefore destroyed first, while the responder, the store and the
    // temporary directory still exist.
    std::unique_ptr<Accounts> accounts;

    static HostedStandIn& get() {
        static HostedStandIn instance;
        return instance;
    }

private:
    // The environment is prepared before Accounts is created. APPDATA moves the data directory
    // into the temporary root, away from the user's own files.
    HostedStandIn() {
        ::setenv("APPDATA", root.path().c_str(), 1);
        // A proxy set on the developer's machine could take the requests away from the local
        // responder.
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            ::unsetenv(name);
        // The certificate carries the hosted name, so the check of the host name succeeds although
        // the connection goes to the loopback interface.
        certificates = savrun::testing::make_test_certificates(root / "tls", {"hosted.savrun.test"});
        responder = std::make_unique<HttpResponder>(
            HttpResponder::Tls{certificates.server_certificate, certificates.server_key});
        platform::HttpClientSettings settings;
        settings.trust_only_ca_file = certificates.ca_certificate;
        // Redirects the connection but not the URL: a connection to port 443 of the hosted name
        // goes to the port that the responder was given. The Host header and the name checked in
        // TLS stay those of the hosted backend.
        settings.connect_to = {"hosted.savrun.test:443:127.0.0.1:" + std::to_string(responder->port())};
        Accounts::Options options;
        options.session_keyring = credentials;
        options.http = settings;
        accounts = std::make_unique<Accounts>(std::move(options));
    }
};

class HostedBackend : public ::testing::Test {
protected:
    // Clears scripted replies, seen requests and stored entries. The Accounts object lives on,
    // with the session it holds, and so does the current account, so a test that needs either must
    // set it.
    void SetUp() override {
        HostedStandIn::get().responder->reset();
        HostedStandIn::get().credentials->wipe();
    }
    HttpResponder& responder() { return *HostedStandIn::get().responder; }
    Accounts& accounts() { return *HostedStandIn::get().accounts; }
};

// The base URL is expected without the final slash of the built-in address, since paths are
// appended to it. The data directory is plain "Savrun" under APPDATA.
TEST_F(HostedBackend, TheBuiltInConfigurationIsInForce) {
    EXPECT_FALSE(active_backend().local);
    EXPECT_FALSE(active_backend().problem);
    const auto& config = backend_config();
    ASSERT_TRUE(config) << config.error().into_string();
    EXPECT_EQ(config->base_url, "https://hosted.savrun.test");
    EXPECT_EQ(config->publishable_key, "sb_publishable_HostedTestKey_abcdefghijklmno");
    EXPECT_EQ(session_service(), "Savrun.session");
    EXPECT_EQ(core::scoped_data_dir(), HostedStandIn::get().root / "Savrun");
}

TEST_F(HostedBackend, AuthenticationCallsReachItOverVerifiedTls) {
    responder().queue(ScriptedReply::json(200, R"({"external":{"github":true}})"));
    auto answer = backend_auth_call(accounts(), "GET", "settings", std::nullopt, std::nullopt);
    ASSERT_TRUE(answer) << answer.error().into_string();
    EXPECT_EQ((*answer)["external"]["github"], true);
    // at(0) throws if no request arrived, so the test fails there and does not read a missing
    // element. The path shows that the short name "settings" is placed under the authentication
    // prefix.
    auto seen = responder().requests().at(0);
    EXPECT_EQ(seen.path, "/auth/v1/settings");
    EXPECT_EQ(seen.header("host"), "hosted.savrun.test");
    EXPECT_EQ(seen.header("apikey"), "sb_publishable_HostedTestKey_abcdefghijklmno");
}

TEST_F(HostedBackend, RestCallsCarryTheAccountsToken) {
    Session session = savrun::testing::test_session(kUser, "hosted-token");
    {
        // The inner block ends the lock before the REST call, which takes its bearer token from
        // this same session.
        auto held = lock_active_session(accounts());
        held.session() = session;
    }
    // The identity sent below comes from the current account, so it has to be set to the owner of
    // the session first.
    ASSERT_TRUE(core::set_current_account(std::string(kUser)));
    responder().queue(ScriptedReply::json(200, R"([{"id":"p1"}])"));
    auto answer = backend_rest_call(
        accounts(), DbRequest{core::current_account().value(), "GET", "savrun_projects", "select=id", {}}, false);
    ASSERT_TRUE(answer) << answer.error().into_string();
    EXPECT_EQ(answer->value[0]["id"], "p1");
    auto seen = responder().requests().at(0);
    EXPECT_EQ(seen.path, "/rest/v1/savrun_projects");
    EXPECT_EQ(seen.header("authorization"), "Bearer hosted-token");
}

TEST_F(HostedBackend, TheTestAuthorityIsTrustedByNoOtherClient) {
    HostedStandIn::get();
    platform::HttpClientSettings system_trust;
    // Same redirection as the shared client, but without the test authority. The one difference
    // left is trust, so a refusal here comes from the certificate check.
    system_trust.connect_to = {"hosted.savrun.test:443:127.0.0.1:" + std::to_string(responder().port())};
    auto refused =
        platform::make_http_client(system_trust)->send({"GET", "https://hosted.savrun.test/auth/v1/health", {}, {}});
    ASSERT_FALSE(refused);
    // The handshake fails before any HTTP is sent, hence no request in the log.
    EXPECT_EQ(responder().request_count(), 0u);
}

}  // namespace

// HostedStandIn is local to this source file, so this function is how other code can have it built
// early, before anything reads the environment that its constructor changes.
void prepare_hosted_stand_in() { HostedStandIn::get(); }

}  // namespace savrun::account
