// The backend stand-in over the real test database (tests/fakes/supabase),
// for tests that run under with-backend.sh. Each test process gets a
// stand-in of its own over a fresh database of the shared cluster, so that
// tests running side by side never see each other's users, mail or
// settings.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/accounts.h"
#include "support/memory_keyring.h"
#include "support/temp_dir.h"

namespace savrun::testing {

class LiveBackend {
public:
    // Starts spawn-backend.sh over a new database; none (with the reason in
    // `why`) when the test cluster is not there or the stand-in failed.
    static std::unique_ptr<LiveBackend> start(std::string& why, const std::vector<std::string>& options = {});
    ~LiveBackend();
    LiveBackend(const LiveBackend&) = delete;
    LiveBackend& operator=(const LiveBackend&) = delete;

    const std::string& url() const { return url_; }
    const std::string& publishable_key() const { return publishable_key_; }
    const std::string& service_key() const { return service_key_; }
    const std::string& database() const { return database_; }

    // A request to the stand-in with the anon key; the parsed body (null
    // when empty) and the status.
    struct Reply {
        int status = 0;
        nlohmann::json body;
    };
    Reply request(const std::string& method, const std::string& path,
                  const std::optional<nlohmann::json>& body = std::nullopt,
                  const std::optional<std::string>& bearer = std::nullopt) const;

    // The codes e-mailed to an address, oldest first.
    std::vector<std::string> mailed_codes(const std::string& email) const;
    // Changes the stand-in's settings (autoconfirm, external, jwt_exp …).
    void set_settings(const nlohmann::json& patch) const;
    // A confirmed user made by the operator; answers its id.
    std::string create_user(const std::string& email, const std::string& password,
                            const std::string& name = "") const;
    // Runs SQL on this backend's database as the superuser; false on failure.
    bool sql(const std::string& statements) const;
    // Runs a script file on this backend's database in one transaction.
    bool sql_file(const std::string& path) const;

private:
    LiveBackend() = default;

    int pid_ = -1;
    std::filesystem::path log_;  // the stand-in's standard error
    std::string url_;
    std::string publishable_key_;
    std::string service_key_;
    std::string database_;
};

// True when the variables of with-backend.sh are there.
bool live_backend_configured();

// The backend of this test process, chosen as its local backend through
// the "backend.json" of a temporary data folder, and the account
// subsystem's state with an in-memory credential store for the sessions.
// Made by the first call, before anything reads the backend selection.
class LiveProcess {
public:
    static LiveProcess& get();

    // The backend, or none when it could not be started (see why()).
    LiveBackend* backend() { return backend_.get(); }
    const std::string& why() const { return why_; }
    // The session store of accounts().
    MemoryKeyring& credentials() { return *credentials_; }
    // The store of the accounts' other secrets (agent keys, MCP secrets).
    MemoryKeyring& keyring() { return *keyring_; }
    // The account subsystem's state of this process.
    account::Accounts& accounts() { return *accounts_; }
    const std::filesystem::path& data_dir() const { return data_dir_; }

    // Nobody signed in, no parked sessions, no pending sign-ups, empty
    // session store, no session or account files. The device record stays,
    // as it does for the life of a process.
    void reset();

private:
    LiveProcess();

    testing::TempDir root_;
    std::filesystem::path data_dir_;
    std::unique_ptr<LiveBackend> backend_;
    std::string why_;
    std::shared_ptr<MemoryKeyring> credentials_ = std::make_shared<MemoryKeyring>();
    std::shared_ptr<MemoryKeyring> keyring_ = std::make_shared<MemoryKeyring>();
    std::unique_ptr<account::Accounts> accounts_;
};

// For a fixture's SetUp: skips the test without the test cluster, except
// under CI, where a missing cluster is a failure.
#define SAVRUN_REQUIRE_LIVE_BACKEND()                                                              \
    do {                                                                                           \
        auto& live_process_ = ::savrun::testing::LiveProcess::get();                               \
        if (!live_process_.backend()) {                                                            \
            if (std::getenv("CI")) FAIL() << "backend stand-in required under CI: " << live_process_.why(); \
            GTEST_SKIP() << "backend stand-in not available: " << live_process_.why();             \
        }                                                                                          \
    } while (0)

}  // namespace savrun::testing
