// An in-memory credential store for tests, with failures and stalls on
// demand.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "account/credential_entries.h"

namespace savrun::testing {

class MemoryCredentials final : public account::CredentialEntries {
public:
    enum class Op { read, write, remove };

    std::expected<std::optional<std::string>, account::CredentialFailure> read(std::string_view service,
                                                                               std::string_view user) override;
    std::expected<void, account::CredentialFailure> write(std::string_view service, std::string_view user,
                                                          std::string_view text) override;
    std::expected<bool, account::CredentialFailure> remove(std::string_view service, std::string_view user) override;

    // Calls of that kind (on that user name, when given) fail from now on.
    void fail(Op op, account::CredentialFailure failure, std::optional<std::string> user = std::nullopt);
    // Removals of that user name answer success but leave the entry.
    void keep_on_remove(std::string user);
    void clear_failures();

    // Every call waits from now on until release(); wait_for_stalled_call
    // tells when one is waiting.
    void stall();
    void release();
    bool wait_for_stalled_call(std::chrono::milliseconds timeout);

    std::optional<std::string> get(const std::string& service, const std::string& user) const;
    void put(const std::string& service, const std::string& user, const std::string& text);
    // The user names stored under a service, sorted.
    std::vector<std::string> users(const std::string& service) const;
    std::size_t call_count() const;
    void wipe();

private:
    struct Failure {
        Op op;
        account::CredentialFailure failure;
        std::optional<std::string> user;
    };
    // Applies stalls and scripted failures; called with the lock held.
    std::optional<account::CredentialFailure> enter(std::unique_lock<std::mutex>& lock, Op op, std::string_view user);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::pair<std::string, std::string>, std::string> entries_;
    std::vector<Failure> failures_;
    std::vector<std::string> kept_on_remove_;
    bool stalled_ = false;
    std::size_t waiting_ = 0;
    std::size_t calls_ = 0;
};

}  // namespace savrun::testing
