// Where the user's and the machine's environment settings are kept. The PATH
// refresh takes its extra entries from these files.
#pragma once

#include <filesystem>
#include <vector>

namespace savrun::platform {

struct EnvironmentFiles {
    // The user's environment.d files (XDG_CONFIG_HOME, else HOME/.config),
    // "*.conf" only, in the order of their names.
    std::vector<std::filesystem::path> user;
    // The machine's environment file.
    std::filesystem::path machine;
};

// Read at every call from the process environment and the disk.
EnvironmentFiles environment_files();

}  // namespace savrun::platform
