// Small record files of the data folder: the one atomic writer, and the
// error its failures and those of the profile store take.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.h"

namespace savrun::core {

// The temporary files of write_atomic: prefix, 32 lower-case hex digits,
// suffix.
inline constexpr std::string_view kAtomicTempPrefix = ".perfiles-";
inline constexpr std::string_view kAtomicTempSuffix = ".tmp";

// An error of the profile store and of the record files: the code, the
// message, the message again as "motivo", and the details as further params.
base::AppError storage_error(std::string code, std::string message, base::Params details = {});

// Replaces the whole content of `target`: the bytes go to a new file
// ".perfiles-<32 hex>.tmp" beside it (0600), which is flushed and renamed
// over the target, so a reader sees the old file or the whole new one.
// Missing folders are created (0700). No lock is taken: of two concurrent
// writers the later rename wins. Failures are storage errors:
// PROFILE_WRITE_FAILED with the system's text as "detalle", or
// PROFILE_STORAGE_UNAVAILABLE for a target that names no file.
Result<void> write_atomic(const std::filesystem::path& target, std::string_view bytes);

// TRANSITIONAL, for the readers that still call it: the whole content of a
// small file through platform::read_small_file (at most 4 MiB, never a FIFO
// or a link), or the system error (ENOENT when missing, EISDIR for a folder).
std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path);

}  // namespace savrun::core
