// Text entries of a credential store, each addressed by a service and a user
// name. The session store works through this; the system's credential store
// and the tests' in-memory store implement it.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace savrun::account {

// What a store call failed with; the store's own error texts are not kept.
enum class CredentialFailure {
    open_failed,  // the entry (or the store behind it) could not be reached
    failed,       // the read, write or removal itself failed
};

class CredentialEntries {
public:
    virtual ~CredentialEntries() = default;
    // The entry's text; none when there is no such entry.
    virtual std::expected<std::optional<std::string>, CredentialFailure> read(std::string_view service,
                                                                              std::string_view user) = 0;
    // Creates the entry or replaces its text.
    virtual std::expected<void, CredentialFailure> write(std::string_view service, std::string_view user,
                                                         std::string_view text) = 0;
    // True when an entry was removed, false when there was none.
    virtual std::expected<bool, CredentialFailure> remove(std::string_view service, std::string_view user) = 0;
};

// The entries of the process's credential store (platform::keyring(): the
// Secret Service unless a test replaced it).
std::shared_ptr<CredentialEntries> system_credential_entries();

}  // namespace savrun::account
