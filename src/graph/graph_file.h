// Where a project's code map lives.
#pragma once

#include <filesystem>

namespace savrun::graph {

// <dir>/.savrun/graphify-out/graph.json, joined as given: nothing is checked,
// normalised or made absolute.
std::filesystem::path graph_json_path(const std::filesystem::path& dir);

}  // namespace savrun::graph
