// The front end's saved preferences, mirrored into "ui-state.json" in the
// data folder: a JSON object of "savrun.*" keys with text values, kept
// byte for byte as the front end wrote it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace savrun::core {

inline constexpr std::size_t kUiStateMaxBytes = 2 * 1024 * 1024;

// The file's text when it holds a JSON object, else "{}" (also for a missing
// or oversized file). A file that cannot be read (a folder, a FIFO, a link),
// is not UTF-8, or starts with a byte-order mark is a plain failure.
Result<std::string> read_ui_state();
// Checks the shape (a JSON object of "savrun.*" text values, no byte-order
// mark) and replaces the file with `json` unchanged.
Result<void> write_ui_state(std::string_view json);

}  // namespace savrun::core
