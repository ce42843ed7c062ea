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

namespace savrun::skills::dornell {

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

struct ProjectFile {
    std::string path;  // relative to the project folder, "/" between names
    std::string text;  // valid UTF-8
};

// The user's pick of a Dornell project (`chosen`: what the folder chooser
// gave; none when cancelled): null, or {"name", "files": [[path, text]]}.
// The chosen folder is the project when it holds "project.json", else its
// `dornell` subfolder is; a pick inside a project names the folder to pick.
Result<nlohmann::ordered_json> dornell_pick_folder(const std::optional<std::string>& chosen);

}  // namespace savrun::skills::dornell
