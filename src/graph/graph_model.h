// The loaded code map: nodes with their derived file, module and kind, the
// links built from the edges, and the one-entry cache that lets repeated
// questions on an unchanged map skip parsing it again.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/guarded.h"
#include "graph/graph_file.h"

namespace savrun::graph {

struct GraphNode {
    std::string id;
    std::string label;   // the id when the map has no label
    std::string file;    // "source_file" with "\" turned into "/", else empty
    std::string module;  // "(raíz)", "a" or "a/b"
    std::optional<std::string> location;
    std::string_view kind;  // "test", "class", "fn", "file" or "other"
};

struct GraphLink {
    std::string relation;
    std::size_t other = 0;  // node number at the other end
    bool outgoing = false;  // true in the source node's list
};

// Built once per load and never changed afterwards.
struct GraphModel {
    std::vector<GraphNode> nodes;
    std::vector<std::vector<GraphLink>> links;  // one list per node
    std::unordered_map<std::string, std::size_t> index;
    std::size_t edges = 0;  // edges whose both ends are nodes
    std::size_t files = 0;
};

// The model of a validated document.
std::shared_ptr<const GraphModel> build_graph_model(const GraphDocument& document);

// The kind of a node as the map stores it (its file with backslashes kept).
std::string_view node_kind(const GraphDocument::Node& node);

// The module of a normalised file: "(raíz)" without a "/", else its first
// folder, or its first two joined by "/".
std::string module_of(std::string_view file);

// Control characters (below U+0020 and U+007F to U+009F) made blanks, at
// most 300 characters kept.
std::string clip_display_text(std::string_view text);

// {"id", "label", "kind", "cluster", "file", "line", "degree"} of node n.
nlohmann::ordered_json node_summary(const GraphModel& model, std::size_t n);

// The last loaded map: its path, its file's modification time and the model.
// One process-wide state object the shell registers.
class GraphCache {
public:
    struct Entry {
        std::filesystem::path path;
        std::filesystem::file_time_type modified;
        std::shared_ptr<const GraphModel> model;
    };
    std::shared_ptr<const GraphModel> find(const std::filesystem::path& path,
                                           std::filesystem::file_time_type modified) const;
    void store(Entry entry);

private:
    base::Guarded<std::optional<Entry>> entry_;  // taken after the account lock
};

// The project's map as a model: the map's folder and file are checked on
// every call (no link, a regular file, at most 32 MiB); an unchanged file
// answers the cached model. GRAPH_PATH_INVALID, the pinned reader's text,
// GRAPH_NO_MAP or GRAPH_READ_FAILED.
Result<std::shared_ptr<const GraphModel>> load_graph(GraphCache& cache, const std::filesystem::path& dir);

}  // namespace savrun::graph
