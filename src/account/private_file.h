// Whole-file replacement for the small private files of the account scope.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace savrun::account {

// Writes the bytes to a fresh temporary file beside `path` (mode 0600),
// flushes it and moves it over `path` in one step; the folder is created or
// narrowed to mode 0700. A failure leaves the old file as it was and answers
// a PROFILE_WRITE_FAILED or PROFILE_STORAGE_UNAVAILABLE error text.
TextResult<void> write_private_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace savrun::account
