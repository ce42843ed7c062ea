// The system's credential store, seen as text items found by attributes.
//
// Every item has a service and a user name, which together name it; extra
// attributes are stored beside them so that items can be found by search
// (for example all parts of one secret, or all items of one account).
// Nothing here falls back to a file: when the store cannot be reached, the
// operation fails.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace savrun::platform {

using KeyringAttributes = std::map<std::string, std::string>;

struct KeyringItem {
    std::string service;
    std::string user_name;
    // Stored with the item and usable in searches; never part of its name.
    KeyringAttributes extra;
};

enum class KeyringFailure {
    // No credential store answered (no session bus, no Secret Service, or
    // the connection timed out).
    Unreachable,
    // The store answered but refused or failed the operation.
    Failed,
};

struct KeyringError {
    KeyringFailure kind;
    std::string description;
};

template <class T>
using KeyringResult = std::expected<T, KeyringError>;

// The largest secret one item holds, counted as UTF-16 bytes, as on the
// credential store the application was first written for; both stores
// below keep to it so that long values are split the same way everywhere.
inline constexpr std::size_t kKeyringMaxSecretUtf16Bytes = 2560;

// Attribute names of an item as a search reports them.
inline constexpr std::string_view kKeyringServiceAttribute = "service";
inline constexpr std::string_view kKeyringUserNameAttribute = "username";

class Keyring : public std::enable_shared_from_this<Keyring> {
public:
    virtual ~Keyring() = default;

    // The store over one connection, for the several calls of one operation
    // (a secret kept in parts): each call of the store itself may otherwise
    // open a connection of its own. The answer belongs to the calling thread
    // for that one operation and is let go there. Fails when the store
    // cannot be reached. Stores without connections answer themselves.
    virtual KeyringResult<std::shared_ptr<Keyring>> connect() { return shared_from_this(); }

    // The stored text, or none when no such item exists.
    virtual KeyringResult<std::optional<std::string>> read(const KeyringItem& item) = 0;
    // Creates or replaces the item. The secret must be UTF-8 text that fits
    // kKeyringMaxSecretUtf16Bytes; otherwise Failed and nothing is stored.
    KeyringResult<void> write(const KeyringItem& item, std::string_view label, std::string_view secret);
    // True when an item was removed, false when there was none.
    virtual KeyringResult<bool> remove(const KeyringItem& item) = 0;
    // Removes every item whose attributes include all of `match`, whichever
    // program stored it (another program's own items too, so never with
    // the attributes of this program's naming alone); an empty `match` is
    // refused (Failed), never taken as "everything". True when an item was
    // removed, false when none matched.
    virtual KeyringResult<bool> remove_matching(const KeyringAttributes& match) = 0;
    // The attributes (service, username and the extras) of every item whose
    // attributes include all of `match`.
    virtual KeyringResult<std::vector<KeyringAttributes>> search(const KeyringAttributes& match) = 0;

protected:
    virtual KeyringResult<void> store(const KeyringItem& item, std::string_view label, std::string_view secret) = 0;
};

// The Secret Service over the session bus. Every call opens its own
// connection (one for all the calls through `connect`) and is bounded by
// `call_timeout_ms` per D-Bus exchange.
std::unique_ptr<Keyring> make_secret_service_keyring(int call_timeout_ms = 5000);

// The process's credential store (the Secret Service unless replaced).
std::shared_ptr<Keyring> keyring();
// Replaces the process's credential store; nullptr restores the system's.
void set_keyring(std::shared_ptr<Keyring> replacement);

}  // namespace savrun::platform
