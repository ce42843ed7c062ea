// Whole-file locks shared with other processes of the same user.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

#include "platform/unique_fd.h"

namespace savrun::platform {

// Opens a lock file for reading and writing, creating it (0600) when missing.
// A symbolic link in its place is refused (ELOOP), never followed.
std::expected<UniqueFd, std::error_code> open_lock_file(const std::filesystem::path& path);

enum class LockAttempt { Acquired, HeldElsewhere };

// One attempt at an exclusive lock on the whole file, without waiting. The
// lock lasts until the descriptor is closed; any other open of the same file,
// in this process or another, is refused meanwhile.
std::expected<LockAttempt, std::error_code> try_lock_exclusive(const UniqueFd& file);

}  // namespace savrun::platform
