#include "account/credential_entries.h"

namespace savrun::account {

namespace {

// No system credential store is wired in yet: every call reports the store
// as unreachable, so the active session falls back to "session.json".
class UnavailableEntries final : public CredentialEntries {
public:
    std::expected<std::optional<std::string>, CredentialFailure> read(std::string_view, std::string_view) override {
        return std::unexpected(CredentialFailure::open_failed);
    }
    std::expected<void, CredentialFailure> write(std::string_view, std::string_view, std::string_view) override {
        return std::unexpected(CredentialFailure::open_failed);
    }
    std::expected<bool, CredentialFailure> remove(std::string_view, std::string_view) override {
        return std::unexpected(CredentialFailure::open_failed);
    }
};

}  // namespace

std::shared_ptr<CredentialEntries> system_credential_entries() {
    static const auto entries = std::make_shared<UnavailableEntries>();
    return entries;
}

}  // namespace savrun::account
