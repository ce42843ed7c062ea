// Taking Antigravity's single session over from another account: with no
// Antigravity program of the user running, its saved credential is deleted
// and the caller recorded as the owner, who then signs in with their own
// Google account. A session that survives puts the previous owner back.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "auth/agent_auth.h"
#include "auth/logins.h"
#include "base/error.h"
#include "core/identity.h"

namespace savrun::auth {

// Deletes Antigravity's own saved credential from the system's keyring
// (nothing there is success): AGY_CREDENTIAL_DELETE_FAILED otherwise.
Result<void> delete_agy_credential();

// AGY_DISCONNECT_UNCONFIRMED: the credential went, but the sign-in status
// could not tell whether the session did; `detail` is that status's.
base::AppError disconnect_unconfirmed_error(const std::optional<std::string>& detail);

// The command: stops the account's running Antigravity sign-ins, then the
// take-over job; "Antigravity quedó libre para tu cuenta. …" as a JSON
// string, or the error.
Result<nlohmann::ordered_json> agy_take_over(AgentAuth& auth, Logins& logins,
                                             const std::optional<core::Identity>& identity);

}  // namespace savrun::auth
