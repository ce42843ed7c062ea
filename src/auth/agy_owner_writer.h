// The writer of the Antigravity owner file "agy-dueno.json", and the
// carry-over of an owner recorded by the old profile store.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace savrun::auth {

// Records `account_id` (UUID text, kept exactly as given) as the owner, in
// `data_dir`, under the profile lock "perfiles.lock" shared with other
// instances: the lock is tried every 25 ms for up to 0.5 s, then
// PROFILE_BUSY. Failures are storage errors (see core/atomic_write.h).
Result<void> save_agy_owner(const std::filesystem::path& data_dir, std::string_view account_id);

// Carries the Antigravity owner of the old profile store ("perfiles.json" in
// the account scope) over to the owner file, for the account signing in,
// when no owner file exists. Every failure to find or read the old record
// skips it silently; a failed save is one line on standard error.
void carry_over_legacy_agy_owner(const std::string& user_id);

}  // namespace savrun::auth
