// How the code map reads its file and which documents it accepts: the code
// map's own (other subsystems only find and open the file, graph_file.h).
//
// The file is the outside tool's JSON: an object with "nodes" and "edges"
// (and optionally "extracted_sources"); keys not listed below are ignored
// wherever they stand. A validated map is kept in the compact form below, not
// as a JSON tree: it holds every field the map's readers use, and a 32 MiB
// map of small edges would need over ten times its size as a tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "graph/graph_file.h"

namespace savrun::graph {

inline constexpr std::size_t kGraphMaxNodes = 300'000;
inline constexpr std::size_t kGraphMaxEdges = 1'500'000;
// The longest id, label, file, location, community, edge end or relation.
inline constexpr std::size_t kGraphMaxTextBytes = 4'096;
// No node (in GraphView::ends).
inline constexpr std::uint32_t kNoNode = UINT32_MAX;

// A map that passed every rule of validate_graph_json.
struct GraphDocument {
    struct Node {
        std::string id;  // not empty, unique
        std::string label;
        std::optional<std::string> source_file;      // when the file holds a string there
        std::optional<std::string> source_location;  // likewise
        bool code = false;                           // "file_type" is exactly "code"
        bool callable_class = false;                 // "_callable_class" is true
        bool callable = false;                       // "_callable" is true

        friend bool operator==(const Node&, const Node&) = default;
    };
    struct Edge {
        std::string source;  // not empty; need not be a node's id
        std::string target;  // likewise
        std::string relation;

        friend bool operator==(const Edge&, const Edge&) = default;
    };

    std::vector<Node> nodes;  // in the file's order
    std::vector<Edge> edges;  // likewise
    // The length of "extracted_sources", 0 without it.
    std::size_t files = 0;
    // Whether the map has "extracted_sources" at all.
    bool files_listed = false;
};

// The same map as views into the text it was read from: what the map's
// readers use without a copy of every text (a 30 MB map holds over a
// million). It lives only as long as that text; see with_graph_json.
struct GraphView {
    struct Node {
        std::string_view id;
        std::string_view label;
        std::optional<std::string_view> source_file;
        std::optional<std::string_view> source_location;
        bool code = false;
        bool callable_class = false;
        bool callable = false;
    };
    struct Edge {
        std::string_view source;
        std::string_view target;
        std::string_view relation;
    };

    std::vector<Node> nodes;
    std::vector<Edge> edges;  // empty when the reader was told EdgeEnds::counted
    std::size_t edge_count = 0;
    // Each edge's source and target as node positions, kNoNode for an end
    // that names no node; empty unless the reader was told EdgeEnds::resolved.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ends;
    // Per node, how many ends of edges whose relation is not "contains" name
    // it; empty unless the reader was told EdgeEnds::degrees.
    std::vector<std::uint32_t> degrees;
    std::size_t files = 0;
    bool files_listed = false;
};

// The map at `path` (as graph_json_path builds it) opened as above, read
// whole and validated; none for any failure, never a part of a document.
std::optional<GraphDocument> read_graph_json(const std::filesystem::path& path);

// What a read keeps of the edges: each edge with its ends resolved to node
// positions (GraphView::ends: a million look-ups on a large map, shared by
// a few threads once the text is read), each edge alone, their count alone
// (GraphView::edge_count; GraphView::edges empty), for a reader of the
// counts, or their count and each node's degree (GraphView::degrees; a
// large map's edges counted per node as they are read, none kept), for the
// list of the most connected nodes.
enum class EdgeEnds : std::uint8_t { resolved, left_out, counted, degrees };

// The same, the validated map handed to `use` while its text lives; false
// for any failure, and then `use` is not called. Read into buffers of its
// own, freed when it returns: the commands read through MapReads, which
// keeps them and shares reads that come together.
bool with_graph_json(const std::filesystem::path& path, const std::function<void(const GraphView&)>& use,
                     EdgeEnds ends = EdgeEnds::resolved);

// The view's map with its texts copied.
GraphDocument document_of(const GraphView& view);

// The document, or the first rule it breaks: GRAPH_TOO_BIG, the bare text
// "Mapa JSON inválido: " and the reader's description, GRAPH_NO_NODES,
// GRAPH_NO_EDGES, GRAPH_TOO_COMPLEX (counts), then every node in order
// (GRAPH_NODE_ID_INVALID, GRAPH_TOO_COMPLEX for a long text,
// GRAPH_NODE_IDS_DUPLICATED, GRAPH_NODE_LABEL_INVALID), then every edge
// (GRAPH_EDGE_ENDS_INVALID, GRAPH_EDGE_RELATION_INVALID, GRAPH_TOO_COMPLEX),
// then GRAPH_FILES_INVALID. A key named twice in one object counts with its
// last value.
Result<GraphDocument> validate_graph_json(std::string_view bytes);

}  // namespace savrun::graph
