// The writer of the Antigravity owner file "agy-dueno.json".
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace savrun::auth {

// Records `account_id` (UUID text, kept exactly as given) as the owner, in
// `data_dir`, under the profile lock "perfiles.lock" shared with other
// instances: the lock is tried every 25 ms for up to 0.5 s, then
// PROFILE_BUSY. The failures of the folder and the lock carry the system's
// text as param "detalle".
Result<void> save_agy_owner(const std::filesystem::path& data_dir, std::string_view account_id);

}  // namespace savrun::auth
