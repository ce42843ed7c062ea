// The list of the secrets an account has stored: "perfiles/<account id>/
// secretos.json" in the account scope, one [namespace, NAME] pair per secret,
// so that every secret of an account can be found again when it is
// forgotten. Names only, never values.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace savrun::core {

struct SecretName {
    std::string ns;
    std::string name;

    friend bool operator==(const SecretName&, const SecretName&) = default;
};

using SecretIndex = std::vector<SecretName>;

// The lock around every read-modify-write of an index file and the
// credential-store writes that go with it, for all accounts. Lock order:
// taken after the current account's lock (held for reading), never before.
// The functions below that change the file expect it held.
std::mutex& secret_index_lock();

// The account's profile folder. ACCOUNT_INVALID_ID for an id that is not
// UUID text (checked before any folder is looked at), then
// PROFILE_STORAGE_UNAVAILABLE without an account scope.
Result<std::filesystem::path> account_profile_dir(std::string_view account_id);

// The pairs in file order; a missing file, and a damaged one, give none.
Result<SecretIndex> read_secret_index(std::string_view account_id);
// Writes the pairs as compact JSON, creating the folders.
Result<void> write_secret_index(std::string_view account_id, const SecretIndex& index);

// Appends the pair unless listed (namespace and NAME compared exactly). A
// damaged file is first moved aside as "secretos.json.dañado", with one line
// on standard error, so that it is never silently replaced.
Result<void> add_secret_index_entry(std::string_view account_id, std::string_view ns, std::string_view name);

// Removes every pair of that namespace (exactly) and NAME (ignoring ASCII
// case); writes only when one was removed. Failures go to standard error.
void forget_secret_index_entry(std::string_view account_id, std::string_view ns, std::string_view name);

}  // namespace savrun::core
