// Where every sign-in ends: the session of the backend's answer becomes the
// active one. An account that was active is not signed out but parked: its
// session waits in its own credential-store slot and it stays listed in
// "accounts.json", so the user can switch back without a password.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/account_user.h"
#include "account/active_session.h"
#include "base/error.h"

namespace savrun::account {

class Accounts;

// ACCOUNT_INVALID_ID unless the id is canonical lower-case UUID text.
Result<void> check_account_id(std::string_view id);

// The newest session of each account that an installation or a switch put
// into (or tried to put into) its parked slot without making it active.
// Memory only; account_list and account_switch look here before the slot.
using ParkedSessions = std::map<std::string, Session>;

// Where the parked sessions wait between two holders of the active
// session's lock. Its mutex is taken after that lock, held only to move the
// map.
class ParkedStore {
private:
    friend class TakenParkedSessions;
    std::mutex mutex_;
    ParkedSessions sessions_;  // guarded by mutex_
};

// The parked sessions, taken out for the life of this object and put back
// (replacing whatever is there) when it goes. Only a holder of the active
// session's lock takes them.
class TakenParkedSessions {
public:
    TakenParkedSessions(Accounts& accounts, const ActiveSessionLock& held);
    ~TakenParkedSessions();
    TakenParkedSessions(const TakenParkedSessions&) = delete;
    TakenParkedSessions& operator=(const TakenParkedSessions&) = delete;

    ParkedSessions& map() { return map_; }

private:
    ParkedStore& store_;
    ParkedSessions map_;
};

// Makes the session the active one: the current account, its stored form,
// then the cell. When either step fails the cell is emptied and nobody is
// the current account; the failures are combined by recovery_error.
Result<AccountUser> activate_session(Accounts& accounts, ActiveSessionLock& held, const Session& session);

// One failure unchanged; several as ACCOUNT_RECOVERY_FAILED whose message
// (and "motivo") is their texts without params, joined by "; ".
base::AppError recovery_error(const std::vector<base::AppError>& failures);

// Installs the session of a backend answer for sign-in attempt `attempt`,
// parking the account that was active. Fails with ACCOUNT_LOGIN_INVALIDATED
// when a later attempt, a cancel, a sign-out, a switch or a forget came
// first.
Result<AccountUser> install_session(Accounts& accounts, const nlohmann::json& answer, std::uint64_t attempt);

// install_session, then, for an account this very sign-in created or
// confirmed, sets its password: the one chosen at sign-up (when the pending
// sign-up of `registration` is still there), else a random one. Failures of
// that last step are not reported.
Result<AccountUser> complete_sign_in(Accounts& accounts, const nlohmann::json& answer, std::uint64_t attempt,
                                     const std::optional<std::string>& registration);

// A password nobody knows: 32 random bytes in base64url and a fixed suffix
// that satisfies the usual character-class rules.
std::string random_account_password();

}  // namespace savrun::account
