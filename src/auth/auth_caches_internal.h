// The parts of auth/auth_caches.h that only the auth code and its tests use.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <variant>

#include "auth/auth_caches.h"

namespace savrun::auth {

AuthStatusCache& auth_status_cache();
ExpiredLogins& expired_logins();

// Finishes a probe started at `stamp`: IDENTITY_CHANGED when the account is
// no longer `identity`; AUTH_STATUS_CHANGED when the agent's state was
// forgotten, marked expired or cleared meanwhile; otherwise the status,
// stored under `at`. The account is held while the answer is stored.
Result<AuthStatus> commit_auth_status(const core::Identity& identity, AuthStatusCache::Stamp stamp, AuthStatus status,
                                      Instant at);

// A signed-in answer becomes "not signed in" with kExpiredLoginDetail (its
// method and access kept) while the account's sign-in of the agent is
// marked expired; any other answer is left as it is.
AuthStatus apply_expired_login(AuthStatus status, const core::Identity& identity);

}  // namespace savrun::auth
