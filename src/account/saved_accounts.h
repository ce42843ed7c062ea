// "accounts.json" in the account scope: the accounts that signed in on this
// machine, with the e-mail and name to show. Their sessions wait in the
// credential store; this list only says which accounts exist.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "account/session.h"
#include "base/error.h"

namespace savrun::account {

inline constexpr std::string_view kAccountsFileName = "accounts.json";

struct SavedAccount {
    std::string id;
    std::string email;
    std::string name;

    friend bool operator==(const SavedAccount&, const SavedAccount&) = default;
};

using SavedAccounts = std::vector<SavedAccount>;

// 36 bytes, "-" at 8, 13, 18 and 23, "0"-"9" or "a"-"f" elsewhere.
bool is_canonical_account_id(std::string_view id);

// The list in file order; a missing file is the empty list. Failures are
// plain texts: the file could not be read (also when it is not a small
// regular file), is damaged, or holds invalid or repeated ids. A damaged
// file is never rewritten here.
Result<SavedAccounts> read_saved_accounts(const std::filesystem::path& path);

// Every id canonical and none twice.
Result<void> check_saved_account_ids(const SavedAccounts& accounts);

// "<account scope>/accounts.json".
Result<std::filesystem::path> accounts_file_path();

// The list read from accounts_file_path().
Result<SavedAccounts> read_saved_account_list();

// Checks the ids, then replaces the file (compact JSON, atomically).
Result<void> write_saved_accounts(const SavedAccounts& accounts);

// Drops every entry of the session's account and appends it at the end.
void upsert_saved_account(SavedAccounts& accounts, const Session& session);
// Drops every entry with this id.
void remove_saved_account(SavedAccounts& accounts, std::string_view id);

}  // namespace savrun::account
