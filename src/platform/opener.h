// Hands addresses and files to the desktop's own programs.
#pragma once

#include <string>

#include "base/error.h"

namespace savrun::platform {

// Opens the address with the desktop's handler for its scheme.
Result<void> open_with_desktop(const std::string& url);
// Shows `path` in the file manager: a folder opened, a file selected in its
// folder. Asks the desktop's file manager over the session bus, else starts
// xdg-open on the folder.
Result<void> reveal_in_file_manager(const std::string& path);

}  // namespace savrun::platform
