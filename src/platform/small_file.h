// Small private files written in one go.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace savrun::platform {

// Creates `file` (0600) or empties an existing one, then writes `bytes`. A
// symbolic link in the last place is refused rather than followed.
std::error_code replace_file_contents(const std::filesystem::path& file, std::string_view bytes);

}  // namespace savrun::platform
