// The backend of a test process: a scripted responder on the loopback
// interface, chosen as the local backend through the "backend.json" of a
// temporary data folder, and the account subsystem's state over an
// in-memory credential store for the sessions. Set up once per process by
// the first call, before anything else reads the backend selection.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "account/accounts.h"
#include "account/session.h"
#include "support/http_responder.h"
#include "support/memory_keyring.h"
#include "support/temp_dir.h"

namespace savrun::testing {

class BackendStandIn {
public:
    static constexpr const char* kPublishableKey = "sb_publishable_StandInKeyForTests_0123456789";

    static BackendStandIn& get();

    HttpResponder& responder() { return *responder_; }
    // The session store of accounts().
    MemoryKeyring& credentials() { return *credentials_; }
    // The account subsystem's state of this process.
    account::Accounts& accounts() { return *accounts_; }
    const std::filesystem::path& data_dir() const { return data_dir_; }
    std::string base_url() const { return base_url_; }

    // Stops answering (nothing listens on the port) and starts again.
    void go_offline();
    void come_back();

    // Forgets requests and scripts, empties the credential store, the parked
    // sessions and the pending sign-ups, removes the session and account
    // files and makes `session` (or nobody) the signed-in account of the
    // process.
    void reset(const std::optional<account::Session>& session = std::nullopt);

private:
    BackendStandIn();

    // The process's private APPDATA, removed when the process ends.
    TempDir root_;
    std::filesystem::path data_dir_;
    std::uint16_t port_ = 0;
    std::string base_url_;
    std::unique_ptr<HttpResponder> responder_;
    std::shared_ptr<MemoryKeyring> credentials_;
    std::unique_ptr<account::Accounts> accounts_;
};

// A session of the given user that stays valid for an hour.
account::Session test_session(const std::string& user_id, const std::string& access_token = "access-1");

}  // namespace savrun::testing
