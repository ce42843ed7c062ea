/*
 * Builds one backend and account state per process and returns it to a clean start between tests.
 * The constructor prepares a private data folder, starts the responder, writes its address as the
 * backend selection and then creates the accounts over an in-memory keyring. Going offline
 * destroys the responder, and coming back starts another on the same port, so the selection
 * written at the start stays true.
 */
#include "support/backend_stand_in.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "account/active_backend.h"
#include "account/active_session.h"
#include "account/saved_accounts.h"
#include "account/session_install.h"
#include "core/data_dir.h"
#include "core/identity.h"
#include "support/start_up_hooks.h"

namespace savrun::testing {

BackendStandIn& BackendStandIn::get() {
    static BackendStandIn instance;
    return instance;
}

BackendStandIn::BackendStandIn() {
    testing::register_start_up_hooks();
    ::setenv("APPDATA", root_.path().c_str(), 1);
    // APPDATA must point at the temporary folder before any account code looks for its data.
    data_dir_ = root_ / "Savrun";
    std::filesystem::create_directories(data_dir_);

    responder_ = std::make_unique<HttpResponder>();
    port_ = responder_->port();
    base_url_ = responder_->base_url();
    nlohmann::ordered_json selection;
    selection["mode"] = "local";
    selection["url"] = base_url_;
    selection["publishableKey"] = kPublishableKey;
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // check below reads the selection.
    std::ofstream(data_dir_ / "backend.json") << selection.dump(2);
    if (!account::active_backend_is_local())
        throw std::runtime_error("the test backend was not taken: " + account::active_backend().problem.value_or("?"));

    // Shared with the accounts, so tests can inspect or script the same store the account code
    // uses.
    credentials_ = std::make_shared<MemoryKeyring>();
    account::Accounts::Options options;
    options.session_keyring = credentials_;
    accounts_ = std::make_unique<account::Accounts>(std::move(options));
}

void BackendStandIn::go_offline() { responder_.reset(); }

void BackendStandIn::come_back() {
    // Does nothing while a responder is running, so reset can call it without a check.
    if (!responder_) responder_ = std::make_unique<HttpResponder>(std::nullopt, port_);
}

void BackendStandIn::reset(const std::optional<account::Session>& session) {
    // Comes first because a test may have left the responder destroyed, and the next line uses it.
    come_back();
    responder_->reset();
    credentials_->clear_failures();
    credentials_->release();
    credentials_->wipe();
    {
        // The parked sessions are emptied and the active session replaced under one lock, which
        // the closing brace gives back.
        auto held = account::lock_active_session(*accounts_);
        account::TakenParkedSessions parked(*accounts_, held);
        parked.map().clear();
        held.session() = session;
    }
    accounts_->pending_signups.clear();
    if (auto dir = core::scoped_data_dir()) {
        std::filesystem::remove(*dir / account::kSessionFileName);
        std::filesystem::remove(*dir / account::kAccountsFileName);
    }
    ignore_failure(core::set_current_account(session ? std::optional<std::string>(session->user_id) : std::nullopt),
                   "a test that needs the account checks it");
}

account::Session test_session(const std::string& user_id, const std::string& access_token) {
    // Expiry is counted in seconds from now, so 3600 gives the hour.
    return account::Session{access_token, "refresh-1", account::unix_now() + 3600, user_id, "ana@example.com", "Ana"};
}

}  // namespace savrun::testing
