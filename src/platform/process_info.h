// Facts about the running process.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace savrun::platform {

// The command line the process was started with, program path first; empty
// when it cannot be read.
std::vector<std::string> own_command_line();

}  // namespace savrun::platform
