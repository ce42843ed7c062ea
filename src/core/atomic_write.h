// The one writer of small record files: a new temporary file beside the
// target, flushed, then moved over the target in one step, so that readers
// see either the old file or the whole new one.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace savrun::core {

// Creates missing folders (0700); the file is 0600.
std::expected<void, StorageError> write_atomic(const std::filesystem::path& target, std::string_view bytes);

}  // namespace savrun::core
