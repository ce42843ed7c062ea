// Secrets of a Savrun account in the credential store.
//
// An entry is named by the service "savrun-mcp" and the user name
// "v2/<account>/<namespace>/<NAME>" (NAME upper-cased, the rest unchanged).
// A value longer than 1,000 characters, or one that starts like a part
// marker, is kept in parts "<NAME>__P0", "<NAME>__P1", … with the marker
// "savrun-partes:<count>" in the main entry. Every write and removal keeps
// the account's secret index up to date. All calls of one operation go
// through one connection to the store.
//
// Removal finds the parts by a search of the secret's own attributes, not by
// the marker's count, so a damaged or missing marker never leaves parts
// behind; a name the index lists as a secret of its own is never taken for
// a part.
//
// None of these check the current account; the commands do. Writers and
// removers take secret_index_lock() themselves, so a caller may hold the
// current account for reading around them but must not hold that lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/keyring.h"
#include "platform/keyring_parts.h"

namespace savrun::core {

inline constexpr std::string_view kSecretsService = "savrun-mcp";
inline constexpr std::string_view kAgentSecretsNamespace = "savrun-api";
inline constexpr std::string_view kPartMarkerPrefix = platform::kPartsMarkerPrefix;
inline constexpr std::size_t kSecretPartChars = 1000;

struct KeyringEntry {
    std::string account;
    std::string ns;
    std::string name;  // upper-cased

    static KeyringEntry open(std::string_view account, std::string_view ns, std::string_view name);

    // "v2/<account>/<namespace>/<NAME>".
    std::string user_name() const;
    // The store's item, with account, namespace and name as search attributes.
    platform::KeyringItem item() const;
    // The entry of part `index`: "<NAME>__P<index>".
    KeyringEntry part(std::uint64_t index) const;
};

// The stored text of one entry as it is; none when missing or when the store
// fails.
std::optional<std::string> read_keyring_entry(std::string_view account, std::string_view ns, std::string_view name);
// Success also when the entry did not exist.
Result<void> delete_keyring_entry(std::string_view account, std::string_view ns, std::string_view name);

// The secret's value, joined from its parts; none when absent or incomplete,
// and when the main entry holds a marker that cannot be read (never the
// marker's text). A store that cannot be reached or fails the read answers
// its error: MCP_KEYRING_OPEN_FAILED or MCP_KEYRING_READ_FAILED.
Result<std::optional<std::string>> read_secret_checked(std::string_view account, std::string_view ns,
                                                       std::string_view name);
// The same, with a failing store read as none: for callers that go on
// without the secret.
std::optional<std::string> read_secret(std::string_view account, std::string_view ns, std::string_view name);
// Replaces the secret: removes the old value and its parts first.
Result<void> write_secret(std::string_view account, std::string_view ns, std::string_view name,
                          std::string_view value);
// Best-effort removal; forgets the index pair only when all went.
void delete_secret(std::string_view account, std::string_view ns, std::string_view name);
// Removal that reports the store's failure; a missing secret is success.
Result<void> delete_secret_checked(std::string_view account, std::string_view ns, std::string_view name);

}  // namespace savrun::core
