// The parked accounts: listing those that can be switched to, switching
// to one (after refreshing its session with the backend) and forgetting
// one. All three hold the active session's lock for their whole change,
// with the parked sessions taken.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "account/account_user.h"
#include "account/session_install.h"
#include "base/error.h"

namespace savrun::account {

class Accounts;

// The parked session of an account: the one kept in memory, else its slot.
// A damaged slot or one holding another account's session is emptied and
// counts as none.
Result<std::optional<Session>> load_parked_session(Accounts& accounts, const ParkedSessions& parked,
                                                   const std::string& id);

// With a session: the slot "current" and then the removal of the session
// file (no fall-back to the file). With none: the stored form removed.
Result<void> store_current_slot(Accounts& accounts, const std::optional<Session>& session);

// The parked accounts that can be switched to, in list order. Repairs the
// list on the way: entries without a usable parked session go, e-mail and
// name follow the parked session.
Result<std::vector<AccountUser>> list_switchable_accounts(Accounts& accounts);

// Makes a parked account the active one and parks the account that was
// active. A failure before the activation leaves the previous account
// active; a failed activation is rolled back to it (or to nobody when even
// that fails).
Result<AccountUser> switch_account(Accounts& accounts, const std::string& user_id);

// Removes what this machine keeps of a parked account: its secrets, its
// profile folders, its parked session and its list entry.
Result<void> forget_account(Accounts& accounts, const std::string& user_id);

}  // namespace savrun::account
