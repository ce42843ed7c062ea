// Fresh access tokens of the active session: handed out while valid for
// more than a minute, refreshed once per expiry otherwise.
#pragma once

#include <string>

#include "base/error.h"
#include "core/identity.h"

namespace savrun::account {

class Accounts;

// The active session's access token for work done on behalf of `identity`,
// refreshed when needed (fresh_access_token): the token handed out belongs to
// that account at the moment it is handed out, else IDENTITY_CHANGED (or
// ACCOUNT_REQUIRED).
Result<std::string> access_token_for_identity(Accounts& accounts, const core::Identity& identity);

}  // namespace savrun::account
