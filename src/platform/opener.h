// Hands addresses and files to the desktop's own programs.
#pragma once

#include <string>

#include "base/error.h"

namespace savrun::platform {

// Opens the address with the desktop's handler for its scheme.
Result<void> open_with_desktop(const std::string& url);
// Shows the folder that holds `path` in the file manager.
Result<void> reveal_in_file_manager(const std::string& path);

}  // namespace savrun::platform
