// The parts of the Dornell project folders (skills/dornell/dornell_project.h) that only
// the skills code and its tests use.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "skills/dornell/dornell_project.h"

namespace savrun::skills::dornell {

// ".git", "target", ".savrun" and "node_modules", exact bytes.
bool is_skipped_project_folder(std::string_view name);
// Ends in ".json" or ".md", ASCII letters in any case, with something before.
bool is_project_file_name(std::string_view name);

// The paths the contract text of "project.json" names in its
// "migration_paths": files of any name the project keeps as text. Empty when
// the text is no JSON object within the stored-file depth, or names none.
std::set<std::string> migration_paths_of(std::string_view project_json);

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

}  // namespace savrun::skills::dornell
