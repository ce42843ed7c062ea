// Folders and entries by path, never following a link in the last place:
// what the data folder's checks and the program lookup need from the system.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace savrun::platform {

enum class EntryKind { missing, folder, regular_file, link, other };

// What the name itself is (a link is reported as a link, not followed).
std::expected<EntryKind, std::error_code> entry_kind(const std::filesystem::path& path);

// Creates one folder with mode 0700 (parents must exist); the system's error
// as is, EEXIST when the name is taken by anything.
std::error_code make_private_folder(const std::filesystem::path& dir);

// Narrows a folder that others may open to mode 0700. A link in the last
// place is refused (ELOOP) and never followed to its target.
std::error_code narrow_folder_to_private(const std::filesystem::path& dir);

// A folder, links followed (as `std::filesystem::is_directory` answers),
// asked by the text as it is: no path is built for it. False for a text
// with a NUL byte, which the system would read only up to it.
bool is_folder(const std::string& path);

// A regular file (links followed, as a program lookup does) that this user
// may execute.
bool is_executable_file(const std::filesystem::path& path);

}  // namespace savrun::platform
