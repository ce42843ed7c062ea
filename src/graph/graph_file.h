// A project's code map for other subsystems: where its file lives and how it
// is opened without following links or reading unbounded data. Its reading
// and validation stay inside the code map (graph_file_internal.h).
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/error.h"
#include "core/pinned_dir.h"
#include "platform/unique_fd.h"

namespace savrun::graph {

// The largest map file, in bytes (32 MiB).
inline constexpr std::uint64_t kGraphMaxBytes = 33'554'432;

// <dir>/.savrun/graphify-out/graph.json, joined as given: nothing is checked,
// normalised or made absolute.
std::filesystem::path graph_json_path(const std::filesystem::path& dir);

// The map's folder pinned and its "graph.json" open for reading.
struct OpenedGraphJson {
    core::PinnedDir folder;
    platform::UniqueFd file;
};

// Pins the parent folder of `path` (absolute, no "." or "..", no link on the
// way) and opens "graph.json" in it: a regular file with one link, at most
// kGraphMaxBytes. The pinned reader's refusal comes back unchanged;
// GRAPH_PATH_INVALID for a path without a parent folder.
Result<OpenedGraphJson> open_graph_json(const std::filesystem::path& path);

}  // namespace savrun::graph
