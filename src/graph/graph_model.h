// The loaded code map: nodes with their derived file, module and kind, the
// links built from the edges, and the one-entry cache that lets repeated
// questions on an unchanged map skip parsing it again.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "graph/graph_file_internal.h"
#include "graph/idle_slot.h"
#include "graph/map_reads.h"

namespace savrun::graph {

// The texts of a node are views into its model's own storage, each stored
// once (a label equal to the id and a module, which is the head of the file,
// take none).
struct GraphNode {
    std::string_view id;
    std::string_view label;   // the id when the map has no label
    std::string_view file;    // "source_file" with "\" turned into "/", else empty
    std::string_view module;  // "(raíz)", "a" or "a/b"
    std::optional<std::string_view> location;
    std::string_view kind;  // "test", "class", "fn", "file" or "other"
};

struct GraphLink {
    std::string_view relation;  // each distinct relation stored once in the model
    std::uint32_t other = 0;    // node number at the other end
    bool outgoing = false;      // true in the source node's list
};

struct GraphModel;

// One list of links per node, all of them in one array.
class LinkLists {
public:
    std::span<const GraphLink> operator[](std::size_t n) const {
        return std::span(links_).subspan(starts_[n], starts_[n + 1] - starts_[n]);
    }
    std::span<const GraphLink> at(std::size_t n) const {
        if (n + 1 >= starts_.size()) throw std::out_of_range("LinkLists::at");
        return (*this)[n];
    }
    std::size_t size() const { return starts_.empty() ? 0 : starts_.size() - 1; }

private:
    template <class Map>
    friend std::shared_ptr<const GraphModel> build_model(const Map& map);
    std::vector<std::uint32_t> starts_;  // node n's links are [starts_[n], starts_[n + 1])
    std::vector<GraphLink> links_;
};

// Built once per load and never changed afterwards; the views of its nodes
// and links point into it, so it is neither copied nor moved.
struct GraphModel {
    GraphModel() = default;
    GraphModel(const GraphModel&) = delete;
    GraphModel& operator=(const GraphModel&) = delete;

    std::vector<GraphNode> nodes;
    LinkLists links;  // one list per node
    std::unordered_map<std::string_view, std::uint32_t> index;
    std::size_t edges = 0;  // edges whose both ends are nodes
    std::size_t files = 0;

    // The storage of the views above.
    std::vector<char> node_text;
    std::vector<char> relation_text;
};

// The model of a validated document.
std::shared_ptr<const GraphModel> build_graph_model(const GraphDocument& document);
std::shared_ptr<const GraphModel> build_graph_model(const GraphView& map);

// The kind of a node as the map stores it (its file with backslashes kept).
std::string_view node_kind(const GraphDocument::Node& node);
std::string_view node_kind(const GraphView::Node& node);

// The module of a normalised file: "(raíz)" without a "/", else its first
// folder, or its first two joined by "/".
std::string module_of(std::string_view file);

// Control characters (below U+0020 and U+007F to U+009F) made blanks, at
// most 300 characters kept.
std::string clip_display_text(std::string_view text);

// {"id", "label", "kind", "cluster", "file", "line", "degree"} of node n.
nlohmann::ordered_json node_summary(const GraphModel& model, std::size_t n);

// The last loaded map: its path, its file's modification time and the model.
// One process-wide state object the shell registers. The model is large (a
// 30 MB map holds tens of MB), and only the code-map screen's questions ask
// for it: once no question has used it for `idle`, the entry is dropped and
// the freed memory handed back to the system; the next question loads the
// map again.
class GraphCache {
public:
    struct Entry {
        std::filesystem::path path;
        std::filesystem::file_time_type modified;
        std::shared_ptr<const GraphModel> model;
    };
    static constexpr std::chrono::milliseconds kIdle{30'000};

    explicit GraphCache(std::chrono::milliseconds idle = kIdle) : entry_(idle) {}

    std::shared_ptr<const GraphModel> find(const std::filesystem::path& path,
                                           std::filesystem::file_time_type modified);
    void store(Entry entry);
    // Whether an entry is held (tests).
    bool holds() const { return entry_.holds(); }
    // The turn to build a model: one load builds at a time, so loads that
    // miss together build one model, the later ones finding it stored.
    std::unique_lock<std::mutex> build_turn() { return std::unique_lock(building_); }

private:
    IdleSlot<Entry> entry_;
    std::mutex building_;  // held by the load that builds, taken before entry_'s and MapReads' locks
};

// The project's map as a model: the map's folder and file are checked on
// every call (no link, a regular file, at most 32 MiB); an unchanged file
// answers the cached model. GRAPH_PATH_INVALID, the pinned reader's text,
// GRAPH_NO_MAP or GRAPH_READ_FAILED.
Result<std::shared_ptr<const GraphModel>> load_graph(MapReads& reads, GraphCache& cache,
                                                      const std::filesystem::path& dir);

}  // namespace savrun::graph
