// A credential store held in memory, with failures on demand: the stand-in
// for the system's store where a test needs the store to refuse something.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "platform/keyring.h"

namespace savrun::platform {

class MemoryKeyring final : public Keyring {
public:
    enum class Op { Read, Store, Remove, Search };
    // Sees the item's attributes (service, username and extras), or the
    // search's match.
    using Predicate = std::function<bool(const KeyringAttributes&)>;

    KeyringResult<std::optional<std::string>> read(const KeyringItem& item) override;
    KeyringResult<bool> remove(const KeyringItem& item) override;
    KeyringResult<std::vector<KeyringAttributes>> search(const KeyringAttributes& match) override;

    // Every later `op` whose attributes satisfy `when` fails with `kind`.
    void fail(Op op, Predicate when, KeyringFailure kind = KeyringFailure::Failed,
              std::string description = "Fallo simulado del almacén");
    // Every operation fails as Unreachable while set.
    void set_unreachable(bool unreachable);
    void clear_failures();

    // Stores a text as it is, past every check (a damaged entry, say).
    void put(const KeyringItem& item, std::string secret);
    // The user names of the stored items, sorted.
    std::vector<std::string> user_names() const;
    std::optional<std::string> peek(std::string_view service, std::string_view user_name) const;

protected:
    KeyringResult<void> store(const KeyringItem& item, std::string_view label, std::string_view secret) override;

private:
    struct Entry {
        KeyringAttributes attributes;
        std::string secret;
    };
    struct Failure {
        Op op;
        Predicate when;
        KeyringFailure kind;
        std::string description;
    };

    std::optional<KeyringError> injected_locked(Op op, const KeyringAttributes& attributes) const;

    mutable std::mutex lock_;  // guards everything below
    std::map<std::pair<std::string, std::string>, Entry> entries_;
    std::vector<Failure> failures_;
    bool unreachable_ = false;
};

// All attributes of an item, as the store keeps them.
KeyringAttributes keyring_item_attributes(const KeyringItem& item);

}  // namespace savrun::platform
