// The parts of auth/agy_owner_writer.h that only the auth code and its tests
// use.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "auth/agy_owner_writer.h"

namespace savrun::auth {

// Takes "perfiles.lock" in `data_dir` (created with the folder when
// missing), held until the answer is closed. It excludes every other open
// of the file, in this process or another; it is tried every 25 ms for up
// to 1.5 s, then PROFILE_BUSY. Only the owner file's writer and remover
// take it, and only for their one change: never around a wait for anything
// but the file system.
Result<platform::UniqueFd> lock_profiles(const std::filesystem::path& data_dir);

// Records `account_id` (UUID text, kept exactly as given) as the owner, in
// `data_dir`, under the profile lock; an id that is not UUID text is
// PROFILE_INVALID_ID before any lock or file is touched. Failures are
// storage errors (see core/atomic_write.h).
Result<void> save_agy_owner(const std::filesystem::path& data_dir, std::string_view account_id);

// Deletes the data folder's owner file under the profile lock; a missing
// file is success. PROFILE_STORAGE_UNAVAILABLE without a data folder,
// PROFILE_WRITE_FAILED when the file stays.
Result<void> clear_agy_owner();

// The owner the data folder's file names; none when there is none, and
// also when the file cannot be read or is damaged (for the take-over, which
// replaces it; adoption reads the file itself and refuses those).
std::optional<std::string> peek_agy_owner();

// save_agy_owner in the data folder (PROFILE_STORAGE_UNAVAILABLE without one).
Result<void> claim_agy_owner(std::string_view user_id);

// Carries the Antigravity owner of the old profile store ("perfiles.json" in
// the account scope) over to the owner file, for the account signing in,
// when no owner file exists. Every failure to find or read the old record
// skips it silently; a failed save is one line on standard error.
void carry_over_legacy_agy_owner(const std::string& user_id);

}  // namespace savrun::auth
