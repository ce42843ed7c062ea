// The application's own PATH for child processes, rebuilt at start-up and
// after an agent is installed, so programs installed while the application
// runs can be found; and the lookup of a program along it.
//
// Entries come from the current value, the PATH assignments of the user's
// environment.d files and of the machine's environment file, and the tool
// folders the agents' installers use. Empty and relative entries are never
// kept: an empty entry would mean the working folder, and agents run inside
// project folders that could plant a "git" or a "node".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env_files.h"

namespace savrun::core {

// The stored value when there is one (also an empty one), otherwise the
// process's own PATH with empty, relative and repeated entries left out,
// otherwise none. Readers get a copy; no lock is held afterwards.
std::optional<std::string> refreshed_path();

// The rebuilt value from the current entries, the environment files and the
// known tool folders; none when no entry is left. Changes nothing by itself.
std::optional<std::string> build_refreshed_path();
std::optional<std::string> build_refreshed_path(const platform::EnvironmentFiles& sources);

// Replaces the stored value.
void store_refreshed_path(std::string value);

// The expanded entries of the PATH assignments in one environment file, in
// order. A file that is missing or cannot be parsed gives no entries.
std::vector<std::string> env_file_path_entries(const std::filesystem::path& file);

// Replaces $NAME and ${NAME} by the variable's value; a reference to an
// undefined variable, and a "$" that starts no reference, stay as written.
std::string expand_env_refs(std::string_view raw);

// The known tool folders whose variables are set, in their fixed order.
std::vector<std::string> known_tool_folders();

// The first regular file with execute permission named `program` along the
// refreshed PATH; a folder of that name is skipped. The name is used bare,
// and a name holding a "/" or a NUL is never looked up.
std::optional<std::filesystem::path> find_in_path(std::string_view program);

}  // namespace savrun::core
