// The steps of `access_token_for_identity` (account/access_token.h): its own,
// the account commands' and its tests', no other subsystem's.
#pragma once

#include <cstdint>

#include "account/access_token.h"
#include "account/active_session.h"

namespace savrun::account {

// A token is refreshed when it expires within this many seconds.
inline constexpr std::int64_t kRefreshMarginSeconds = 60;

// The active session's access token, refreshed when needed. Only the
// backend's refusal of the refresh token ends the session
// (ACCOUNT_SESSION_EXPIRED); no answer, a failing service (5xx) or too many
// requests keep it for a later try and answer the connection failure.
// Concurrent callers wait for one refresh and share its token, or its
// failure.
Result<std::string> fresh_access_token(Accounts& accounts);

// Empties the active session (the caller holds its lock), signs the process
// out of the account and clears the agents' cached sign-in state. The
// stored slots are left as they are.
void drop_active_session(ActiveSessionLock& held);

}  // namespace savrun::account
