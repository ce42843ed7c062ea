// Dornell projects on disk: a folder of text files ("project.json", the
// agents' prompts, workflow files), as a rule the `dornell` folder at the top
// of a repository. Read whole through pinned folders, never by a path a link
// could redirect, within fixed limits that the export obeys as well.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/pinned_dir.h"

namespace savrun::skills {

// The limits of a project, read or written.
inline constexpr std::uint64_t kDornellFileMaxBytes = 1'048'576;
inline constexpr std::uint64_t kDornellTotalMaxBytes = 20'971'520;
// Files besides the engines file at the project's top.
inline constexpr std::size_t kDornellMaxFiles = 300;
// Components of a file's path: the project folder and 8 levels below it.
inline constexpr std::size_t kDornellMaxComponents = 9;
inline constexpr std::string_view kDornellEnginesFile = "savrun-motores.json";
inline constexpr std::string_view kDornellProjectFile = "project.json";
inline constexpr std::string_view kDornellFolder = "dornell";

// ".git", "target", ".savrun" and "node_modules", exact bytes.
bool is_skipped_project_folder(std::string_view name);
// Ends in ".json" or ".md", ASCII letters in any case, with something before.
bool is_project_file_name(std::string_view name);

// The paths the contract text of "project.json" names in its
// "migration_paths": files of any name the project keeps as text. Empty when
// the text is no JSON object within the stored-file depth, or names none.
std::set<std::string> migration_paths_of(std::string_view project_json);

struct ProjectFile {
    std::string path;  // relative to the project folder, "/" between names
    std::string text;  // valid UTF-8
};

// Every project file below `dir`, sorted by path component by component.
// Links, hard-linked files, FIFOs and other special files, unreadable or
// non-UTF-8 files and names that are not project files (nor migration files
// of the top "project.json") are left out; the
// limits end the read with DORNELL_FOLDER_TOO_BIG or DORNELL_FILE_TOO_BIG.
Result<std::vector<ProjectFile>> read_project_files(const core::PinnedDir& dir);
// The folder directly holds a plain file "project.json".
bool holds_project_file(const core::PinnedDir& dir);
// [[path, text], ...]
nlohmann::ordered_json project_files_json(const std::vector<ProjectFile>& files);

// The system error number a plain failure text ends with ("... (os error
// N)"): the number after the last "(os error " up to the next ")".
std::optional<std::int32_t> os_error_number(std::string_view text);

// The last component of a canonical path, lossy UTF-8; none for "/".
std::optional<std::string> folder_name_of(std::string_view canonical);

// The user's pick of a Dornell project (`chosen`: what the folder chooser
// gave; none when cancelled): null, or {"name", "files": [[path, text]]}.
// The chosen folder is the project when it holds "project.json", else its
// `dornell` subfolder is; a pick inside a project names the folder to pick.
Result<nlohmann::ordered_json> dornell_pick_folder(const std::optional<std::string>& chosen);

}  // namespace savrun::skills
