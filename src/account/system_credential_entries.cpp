// The session entries in the process's credential store (the Secret Service
// on this platform): an entry is the item named by its service and user name.
#include "account/credential_entries.h"
#include "platform/keyring.h"

namespace savrun::account {

namespace {

constexpr std::string_view kEntryLabel = "Savrun: sesión de la cuenta";

CredentialFailure failure_of(const platform::KeyringError& error) {
    return error.kind == platform::KeyringFailure::Unreachable ? CredentialFailure::open_failed
                                                               : CredentialFailure::failed;
}

platform::KeyringItem item_of(std::string_view service, std::string_view user) {
    return platform::KeyringItem{std::string(service), std::string(user), {}};
}

class KeyringEntries final : public CredentialEntries {
public:
    std::expected<std::optional<std::string>, CredentialFailure> read(std::string_view service,
                                                                      std::string_view user) override {
        auto text = platform::keyring()->read(item_of(service, user));
        if (!text) return std::unexpected(failure_of(text.error()));
        return std::move(*text);
    }
    std::expected<void, CredentialFailure> write(std::string_view service, std::string_view user,
                                                 std::string_view text) override {
        auto written = platform::keyring()->write(item_of(service, user), kEntryLabel, text);
        if (!written) return std::unexpected(failure_of(written.error()));
        return {};
    }
    std::expected<bool, CredentialFailure> remove(std::string_view service, std::string_view user) override {
        auto removed = platform::keyring()->remove(item_of(service, user));
        if (!removed) return std::unexpected(failure_of(removed.error()));
        return *removed;
    }
};

}  // namespace

std::shared_ptr<CredentialEntries> system_credential_entries() {
    static const auto entries = std::make_shared<KeyringEntries>();
    return entries;
}

}  // namespace savrun::account
