// The parts of the Dornell export (skills/dornell/dornell_export.h) that only the
// skills code and its tests use.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "skills/dornell/dornell_export.h"

namespace savrun::skills::dornell {

// The io word for a system error number: "no_existe", "permiso", "lleno" or
// "otro" (also for none).
std::string_view io_word(std::optional<std::int32_t> os_error);
// An "io" problem at `ruta` from a failure text ending in "(os error N)".
ExportProblem io_problem(std::string ruta, std::string_view failure);

// The rules for the paths of an export ("/" between names): at most 300
// besides "savrun-motores.json"; each a relative path of at most 9 valid
// names, none of them a skipped folder, ending in a project file name; no
// file twice, no file used as a folder, no two names differing only in
// letter case. Problems name the paths as given. A path of `migrations` (the
// migration files the contract names) may end in any file name.
std::optional<ExportProblem> check_export_paths(const std::vector<std::string>& paths,
                                                const std::set<std::string>& migrations = {});
// Paths named by a "path" or "case" problem, with "dornell/" in front when
// the export goes into the subfolder.
ExportProblem prefix_problem_paths(ExportProblem problem, bool into_subfolder);

// Letter-case clashes with what exists, from the chosen folder down, then
// the destination's identity and the requested files that exist.
ExportResult<DestinationProbe> probe_destination(const ExportSession& session, const std::vector<std::string>& paths);
// The destination folder (the chosen one or its `dornell` subfolder, created
// when asked); none when missing.
ExportResult<std::optional<core::PinnedDir>> open_destination(const ExportSession& session, bool create);
// The folder that holds the file `path` below the destination, its folders
// created when asked; none when one is missing.
ExportResult<std::optional<core::PinnedDir>> open_parent_folder(const core::PinnedDir& destination,
                                                                 bool into_subfolder, std::string_view path,
                                                                 bool create);

// For tests only, set while no export runs: called after the write has
// probed the destination and before it writes, and before each new file
// takes its name.
struct ExportRaceHooks {
    std::function<void()> after_probe;
    std::function<void(std::string_view name)> before_new_name;
};
void set_export_race_hooks(ExportRaceHooks hooks);

}  // namespace savrun::skills::dornell
