#include "graph/graph_file.h"

namespace savrun::graph {

std::filesystem::path graph_json_path(const std::filesystem::path& dir) {
    return dir / ".savrun" / "graphify-out" / "graph.json";
}

}  // namespace savrun::graph
