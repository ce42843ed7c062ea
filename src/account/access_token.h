// Fresh access tokens of the active session: handed out while valid for
// more than a minute, refreshed once per expiry otherwise.
#pragma once

#include <string>

#include "account/active_session.h"
#include "base/error.h"
#include "core/identity.h"

namespace savrun::account {

// A token is refreshed when it expires within this many seconds.
inline constexpr std::int64_t kRefreshMarginSeconds = 60;

// The active session's access token, refreshed when needed. Fails with an
// error text "[CODE] message" or with a plain connection text of the
// authentication executor (the session is then kept for a later try).
// Concurrent callers wait for one refresh and share its token.
TextResult<std::string> fresh_access_token();

// The same for work done on behalf of `identity`: the token handed out
// belongs to that account at the moment it is handed out, else
// IDENTITY_CHANGED (or ACCOUNT_REQUIRED).
TextResult<std::string> access_token_for_identity(const core::Identity& identity);

// Empties the active session (the caller holds its lock), signs the process
// out of the account and clears the agents' cached sign-in state. The
// stored slots are left as they are.
void drop_active_session(ActiveSessionLock& held);

}  // namespace savrun::account
