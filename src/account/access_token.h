// Fresh access tokens of the active session: handed out while valid for
// more than a minute, refreshed once per expiry otherwise.
#pragma once

#include <cstdint>
#include <string>

#include "account/active_session.h"
#include "base/error.h"
#include "core/identity.h"

namespace savrun::account {

class Accounts;

// A token is refreshed when it expires within this many seconds.
inline constexpr std::int64_t kRefreshMarginSeconds = 60;

// The active session's access token, refreshed when needed. Only the
// backend's refusal of the refresh token ends the session
// (ACCOUNT_SESSION_EXPIRED); no answer, a failing service (5xx) or too many
// requests keep it for a later try and answer the connection failure.
// Concurrent callers wait for one refresh and share its token, or its
// failure.
Result<std::string> fresh_access_token(Accounts& accounts);

// The same for work done on behalf of `identity`: the token handed out
// belongs to that account at the moment it is handed out, else
// IDENTITY_CHANGED (or ACCOUNT_REQUIRED).
Result<std::string> access_token_for_identity(Accounts& accounts, const core::Identity& identity);

// Empties the active session (the caller holds its lock), signs the process
// out of the account and clears the agents' cached sign-in state. The
// stored slots are left as they are.
void drop_active_session(ActiveSessionLock& held);

}  // namespace savrun::account
