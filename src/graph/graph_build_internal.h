// The code map's status answer, the build's and the status command's own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "graph/map_reads.h"

namespace savrun::graph {

// {available, mcp, exists, path, nodes, edges, files, updated, error}.
nlohmann::ordered_json compute_graph_status(MapReads& reads, const std::filesystem::path& dir,
                                            const std::optional<std::string>& error);

}  // namespace savrun::graph
