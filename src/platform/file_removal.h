// Removing one file by its path.
#pragma once

#include <filesystem>
#include <system_error>

namespace savrun::platform {

// Removes the file or symbolic link at `file` (the link itself, never what it
// points to); a folder is refused. The system's error otherwise, ENOENT when
// nothing is there.
std::error_code remove_file(const std::filesystem::path& file);

}  // namespace savrun::platform
