// The window's questions about a loaded code map: the digest of the most
// connected symbols, one node with its neighbours by relation, the largest
// modules with their links, the ranked search, the overview's counts, and
// the nodes that the tool's answer names. Pure: each works on a document or
// model it is given and touches no file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "graph/graph_file_internal.h"
#include "graph/graph_model.h"

namespace savrun::graph {

inline constexpr std::uint64_t kMapMaxLines = 100;
inline constexpr std::size_t kNodeMaxGroups = 64;
inline constexpr std::size_t kGroupMaxItems = 200;

// At most min(top, 100) lines "label — file[:location] (n conexiones)" for
// the code nodes (ids not beginning "ref_") with the most edge ends, not
// counting "contains" edges; equal counts keep the map's order.
std::vector<std::string> map_lines(const GraphDocument& document, std::uint64_t top);
std::vector<std::string> map_lines(const GraphView& map, std::uint64_t top);

// {"node", "groups"}: node n and its neighbours grouped by the Spanish label
// of relation and direction, largest groups first (at most 64), each with
// its distinct neighbours' total and the 200 most connected.
nlohmann::ordered_json node_detail(const GraphModel& model, std::size_t n);

// {"modules", "links"}: the `limit` modules with the most files (nodes whose
// id begins "ref_" not counted), each with its representative file node, and
// the relation counts between pairs of them.
nlohmann::ordered_json module_list(const GraphModel& model, std::uint64_t limit);

// The node summaries that match `text` (trimmed, lower-cased): exact
// labels, then label prefixes, then the rest, each by degree; at most
// `limit`. The empty text lists the most connected nodes.
nlohmann::ordered_json search_nodes(const GraphModel& model, std::string_view text, std::uint64_t limit);

// {"nodes", "edges", "files", "clusters", "kinds"} over every node.
nlohmann::ordered_json graph_overview_of(const GraphModel& model);

// The nodes named by the answer's lines "NODE <label>[ [src=<file> …]]", in
// the order of their first mention, each once.
std::vector<std::size_t> answer_nodes(const GraphModel& model, std::string_view answer);

}  // namespace savrun::graph
