// Where the user's and the machine's environment settings are kept, and how
// they are read. The PATH refresh takes its extra entries from these files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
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

// The whole content of a regular file of at most `max_bytes`; none when it is
// missing, not a regular file, larger, or cannot be read. Never blocks on a
// special file.
std::optional<std::string> read_small_text_file(const std::filesystem::path& file,
                                                 std::size_t max_bytes = 1 << 20);

}  // namespace savrun::platform
