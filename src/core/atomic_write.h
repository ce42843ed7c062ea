// Small record files of the data folder: the one atomic writer and the
// whole-file reader.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.h"

namespace savrun::core {

// Replaces the whole content of `target`: the bytes go to a new file
// ".perfiles-<32 hex>.tmp" beside it (0600), which is flushed and renamed
// over the target, so a reader sees the old file or the whole new one.
// Missing folders are created (0700). No lock is taken: of two concurrent
// writers the later rename wins.
std::expected<void, base::StorageError> write_atomic(const std::filesystem::path& target, std::string_view bytes);

// The whole content of a file, or the system error (ENOENT when missing,
// EISDIR for a folder).
std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path);

}  // namespace savrun::core
