// The account's Antigravity profile kept by the usage subsystem: the
// folder Antigravity's ACP server signs the account in with.
#pragma once

#include <string_view>

#include "base/error.h"
#include "usage/agy_quota.h"

namespace savrun::usage {

// Forgets the account's cached quota outcome and removes its Antigravity
// ACP profile folder with everything in it; a missing folder is fine.
// AGY_ACP_PROFILE_IDENTITY_INVALID for an id that is not UUID text (then
// nothing else happens); AGY_ACP_PROFILE_DELETE_FAILED (param "motivo")
// when the folder cannot be removed.
Result<void> delete_agy_profile(AgyQuotaCache& quota_cache, std::string_view user_id);

}  // namespace savrun::usage
