// The code map's reader, one concept: a single pass over a map's text (by
// simdjson's tree, or by the strict reader's events for a text simdjson
// refuses) that checks every rule of the map in order and builds the
// compact lists of GraphView as it goes, with the entry points around it.
// The buffers a read is kept in, and the sharing of reads, are MapReads'
// (map_reads.cpp).
#include "graph/graph_file_internal.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "base/json_depth.h"
#include "base/json_limits.h"
#include "base/json_reason.h"
#include "base/utf8.h"
#include "core/run_step.h"
#include "graph/map_text_reader.h"

namespace savrun::graph {

namespace {

using Json = nlohmann::json;

base::AppError too_complex() {
    return base::AppError("GRAPH_TOO_COMPLEX", "Mapa con demasiados elementos o textos demasiado largos");
}

// The longest description of a syntax fault that reaches the user; the
// reader's own quotes the text it stopped at, which may be megabytes long.
constexpr std::size_t kFaultMaxChars = 200;

std::string fault_text(std::string_view description) {
    return base::utf8_lossy(core::truncate_ellipsis(base::json_library_message(description), kFaultMaxChars));
}

// What a member of interest held, as far as the rules look at it.
struct Value {
    enum class Kind : std::uint8_t { absent, string, boolean_true, other };
    Kind kind = Kind::absent;
    std::string_view text;  // into the parsed text, or into MapReader's own copies

    bool is_string() const { return kind == Kind::string; }
    bool too_long() const { return is_string() && text.size() > kGraphMaxTextBytes; }
};

// The members of a node, then those of an edge, that the rules read.
constexpr std::array<std::string_view, 8> kNodeKeys = {
    "id", "label", "source_file", "source_location", "community", "file_type", "_callable_class", "_callable"};
enum NodeKey : std::size_t { kId, kLabel, kSourceFile, kSourceLocation, kCommunity, kFileType, kCallableClass, kCallable };
constexpr std::array<std::string_view, 3> kEdgeKeys = {"source", "target", "relation"};
enum EdgeKey : std::size_t { kSource, kTarget, kRelation };

enum class Section { none, nodes, edges, files };

using Fields = std::array<Value, kNodeKeys.size()>;

// Reads the map in one pass without building a JSON tree: the elements of
// "nodes" and "edges" are checked as they end and kept in their compact
// form; everything else is only walked (and counted against the depth
// limit). The first failing node and the first failing edge of the array
// that counts (the last one of its key) are noted; the rules are weighed in
// their order once the whole text has proved to be JSON.
class MapReader {
public:
    // `copy_texts`: the reader's strings end with each event, so the ones
    // kept are copied into the room.
    // `room`: the lists and the ids' table of an earlier read, whose room is
    // used again.
    // `ends`: what is kept of the edges.
    MapReader(bool copy_texts, ReaderRoom& room, EdgeEnds ends)
        : copy_texts_(copy_texts),
          keep_edges_(ends != EdgeEnds::counted),
          resolve_(ends == EdgeEnds::resolved),
          copies_(room.copies),
          seen_(room.ids) {
        nodes_.kept = std::move(room.lists.nodes);
        edges_.kept = std::move(room.lists.edges);
        ends_ = std::move(room.lists.ends);
        copies_.clear();
        seen_.clear();
    }
    MapReader(const MapReader&) = delete;
    MapReader& operator=(const MapReader&) = delete;

    // --- the library's reading interface ---
    bool null() { return value(Value::Kind::other); }
    bool boolean(bool v) { return value(v ? Value::Kind::boolean_true : Value::Kind::other); }
    bool number_integer(Json::number_integer_t) { return value(Value::Kind::other); }
    bool number_unsigned(Json::number_unsigned_t) { return value(Value::Kind::other); }
    bool number_float(Json::number_float_t, const std::string&) { return value(Value::Kind::other); }
    bool binary(Json::binary_t&) { return value(Value::Kind::other); }
    bool number() { return value(Value::Kind::other); }
    bool string(std::string& v) { return text(v); }
    bool key(std::string& k) { return name(k); }

    // --- the same for any reader ---
    bool text(std::string_view v) { return value(Value::Kind::string, v); }
    bool name(std::string_view k) {
        if (depth_ == 1 && top_object_) top_key_.assign(k);
        else if (depth_ == 3 && in_element_) element_key_ = field_index(k);
        return true;
    }

    // `size`: the number of elements when the reader knows it, else -1.
    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t size) { return open(false, size); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        fault_ = fault_text(e.what());
        return false;
    }

    // --- a document simdjson has parsed ---
    // The same state as the events of `root` would leave, read from the
    // tree directly: only the top-level members, the elements of the three
    // lists and their members are visited, every other value is passed over
    // whole. The parser refuses a text nested deeper than the limit, so
    // depth need not be counted here.
    void tree(simdjson::dom::element root) {
        if (!root.is_object()) return;  // top_object_ stays false
        top_object_ = true;
        for (const auto member : simdjson::dom::object(root)) {
            top_key_.assign(member.key);
            if (!member.value.is_array()) {
                begin_section(false);
                continue;
            }
            const simdjson::dom::array array(member.value);
            begin_section(true, array.size());
            if (section_ == Section::none) continue;
            for (const auto child : array) {
                if (section_ == Section::files) {
                    ++files_.count;
                    continue;
                }
                simdjson::dom::object object;
                if (child.get(object)) {
                    element(false);
                    continue;
                }
                for (auto& field : fields_) field = Value{};
                for (const auto field : object) {
                    const auto key = field_index(field.key);
                    if (!key) continue;
                    std::string_view text;
                    bool flag = false;
                    if (!field.value.get(text)) fields_[*key] = Value{Value::Kind::string, text};
                    else if (!field.value.get(flag) && flag) fields_[*key] = Value{Value::Kind::boolean_true, {}};
                    else fields_[*key] = Value{Value::Kind::other, {}};
                }
                element(true);
            }
            end_section();
        }
    }

    // --- the verdict ---
    Result<GraphView> verdict(bool parsed) {
        if (too_deep_)
            return std::unexpected(base::AppError::plain("Mapa JSON inválido: nesting deeper than " +
                                                         std::to_string(base::kMaxJsonDepth) + " levels"));
        if (!parsed || fault_)
            return std::unexpected(base::AppError::plain("Mapa JSON inválido: " + fault_.value_or("invalid JSON")));
        if (!top_object_ || !nodes_.is_array)
            return std::unexpected(base::AppError("GRAPH_NO_NODES", "Mapa sin lista de nodos"));
        if (!edges_.is_array) return std::unexpected(base::AppError("GRAPH_NO_EDGES", "Mapa sin lista de enlaces"));
        if (nodes_.count > kGraphMaxNodes || edges_.count > kGraphMaxEdges) return std::unexpected(too_complex());
        if (nodes_.failure) return std::unexpected(*nodes_.failure);
        if (edges_.failure) return std::unexpected(*edges_.failure);
        if (files_.present && !files_.is_array)
            return std::unexpected(
                base::AppError("GRAPH_FILES_INVALID", "Lista de archivos del mapa inválida"));
        GraphView view;
        view.nodes = std::move(nodes_.kept);
        view.edges = std::move(edges_.kept);
        view.edge_count = edges_.count;
        view.files = files_.is_array ? files_.count : 0;
        view.files_listed = files_.is_array;
        view.ends = std::move(ends_);
        // Resolved while the edges were read only when every node came first.
        if (!in_pass_ || view.ends.size() != view.edges.size()) view.ends.clear();
        return view;
    }

private:
    // One of "nodes", "edges" and "extracted_sources" as its last occurrence
    // left it.
    template <class Kept>
    struct SectionState {
        bool present = false;
        bool is_array = false;
        std::size_t count = 0;
        std::optional<base::AppError> failure;
        std::vector<Kept> kept;

        // As new, the room of `kept` kept.
        void reset() {
            present = false;
            is_array = false;
            count = 0;
            failure.reset();
            kept.clear();
        }
    };

    // A primitive value, or the start of an array or object (`kind` other).
    bool value(Value::Kind kind, std::optional<std::string_view> text = std::nullopt) {
        if (depth_ == 0) return true;  // a top-level value that is no object
        if (depth_ == 1 && top_object_) {
            begin_section(false);
        } else if (depth_ == 2 && section_ != Section::none) {
            element(false);
        } else if (depth_ == 3 && in_element_ && element_key_) {
            auto& field = fields_[*element_key_];
            field.kind = kind;
            field.text = !text        ? std::string_view()
                         : copy_texts_ ? std::string_view(copies_.emplace_back(*text))
                                       : *text;
        }
        return true;
    }

    bool open(bool object, std::size_t size = std::size_t(-1)) {
        if (depth_ == 0) {
            top_object_ = object;
        } else if (depth_ == 1 && top_object_) {
            begin_section(!object, size);
        } else if (depth_ == 2 && section_ != Section::none) {
            if (object) {
                in_element_ = true;
                element_key_.reset();
                for (auto& field : fields_) field = Value{};
            } else {
                element(false);
            }
        } else if (depth_ == 3 && in_element_ && element_key_) {
            fields_[*element_key_] = Value{Value::Kind::other, {}};
        }
        if (++depth_ > base::kMaxJsonDepth) {
            too_deep_ = true;
            return false;
        }
        return true;
    }

    bool close() {
        --depth_;
        if (depth_ == 2 && in_element_) {
            in_element_ = false;
            element(true);
        } else if (depth_ == 1) {
            end_section();
        }
        return true;
    }

    // The member's place in kNodeKeys or kEdgeKeys, told apart by length
    // and one byte first: every member of every element comes here.
    std::optional<std::size_t> field_index(std::string_view key) const {
        const auto is = [&](std::string_view name) { return std::memcmp(key.data(), name.data(), name.size()) == 0; };
        if (section_ == Section::nodes) {
            switch (key.size()) {
                case 2: if (is("id")) return kId; break;
                case 5: if (is("label")) return kLabel; break;
                case 9:
                    if (key[0] == 'c' && is("community")) return kCommunity;
                    if (key[0] == 'f' && is("file_type")) return kFileType;
                    if (key[0] == '_' && is("_callable")) return kCallable;
                    break;
                case 11: if (is("source_file")) return kSourceFile; break;
                case 15:
                    if (key[0] == 's' && is("source_location")) return kSourceLocation;
                    if (key[0] == '_' && is("_callable_class")) return kCallableClass;
                    break;
                default: break;
            }
        } else if (section_ == Section::edges) {
            switch (key.size()) {
                case 6:
                    if (key[0] == 's' && is("source")) return kSource;
                    if (key[0] == 't' && is("target")) return kTarget;
                    break;
                case 8: if (is("relation")) return kRelation; break;
                default: break;
            }
        }
        return std::nullopt;
    }

    // The value of a top-level member starts; an array of one of the three
    // keys is walked element by element.
    void begin_section(bool array, std::size_t size = std::size_t(-1)) {
        section_ = Section::none;
        // Room for every element kept, when the reader tells how many come.
        const auto room = [&](std::size_t limit) { return size == std::size_t(-1) ? 0 : std::min(size, limit); };
        if (top_key_ == "nodes") {
            // Edge ends resolved so far named the ids of a list now replaced.
            nodes_done_ = false;
            in_pass_ = false;
            ends_.clear();
            nodes_.reset();
            seen_.clear();
            nodes_.kept.reserve(room(kGraphMaxNodes));
            seen_.reserve(room(kGraphMaxNodes));
            nodes_.present = true;
            nodes_.is_array = array;
            if (array) section_ = Section::nodes;
        } else if (top_key_ == "edges") {
            edges_.reset();
            ends_.clear();
            resolved_upto_ = 0;
            in_pass_ = resolve_ && nodes_done_;
            if (keep_edges_) edges_.kept.reserve(room(kGraphMaxEdges));
            edges_.present = true;
            edges_.is_array = array;
            if (array) section_ = Section::edges;
        } else if (top_key_ == "extracted_sources") {
            files_.reset();
            files_.present = true;
            files_.is_array = array;
            if (array) section_ = Section::files;
        }
    }

    // The value of a top-level member ends.
    void end_section() {
        if (section_ == Section::nodes) {
            check_staged();
            nodes_done_ = true;
        } else if (section_ == Section::edges) {
            resolve_kept_ends();
        }
        section_ = Section::none;
    }

    // The ends of the edges kept since the last call, as node positions: a
    // batch at a time while their texts are still in the cache.
    void resolve_kept_ends() {
        const std::size_t from = resolved_upto_, to = edges_.kept.size();
        if (!in_pass_ || from == to) return;
        ends_.resize(to);
        const auto* edges = edges_.kept.data() + from;
        auto* ends = ends_.data() + from;
        seen_.find_all(
            2 * (to - from), [&](std::size_t i) { return i % 2 ? edges[i / 2].target : edges[i / 2].source; },
            [&](std::size_t i, std::uint32_t node) { (i % 2 ? ends[i / 2].second : ends[i / 2].first) = node; });
        resolved_upto_ = to;
    }

    // One element of the current section ends; `object` tells whether it was
    // an object (whose members are in fields_).
    void element(bool object) {
        if (section_ == Section::files) {
            ++files_.count;
        } else if (section_ == Section::nodes) {
            if (++nodes_.count <= kGraphMaxNodes && !nodes_.failure) stage_node(object);
        } else if (section_ == Section::edges) {
            if (++edges_.count <= kGraphMaxEdges && !edges_.failure) check_edge(object);
        }
    }

    // A node waits in a small batch before it is checked: the id table's
    // slots of the whole batch are fetched meanwhile, so that their cache
    // misses overlap. The nodes are checked in their order all the same.
    void stage_node(bool object) {
        auto& staged = staged_[staged_count_++];
        staged.fields = fields_;
        staged.object = object;
        const Value& id = fields_[kId];
        if (object && id.is_string() && !id.text.empty()) {
            staged.hash = IdTable::hash(id.text);
            seen_.prefetch(staged.hash);
        }
        if (staged_count_ == staged_.size()) check_staged();
    }

    // Checks the staged nodes up to the first that fails; called also when
    // the list ends.
    void check_staged() {
        for (std::size_t i = 0; i < staged_count_ && !nodes_.failure; ++i)
            check_node(staged_[i].fields, staged_[i].object, staged_[i].hash);
        staged_count_ = 0;
    }

    void check_node(const Fields& f, bool object, std::size_t hash) {
        if (!object || !f[kId].is_string() || f[kId].text.empty()) {
            nodes_.failure = base::AppError("GRAPH_NODE_ID_INVALID", "Nodo sin id válido");
            return;
        }
        for (auto key : {kId, kLabel, kSourceFile, kSourceLocation, kCommunity})
            if (f[key].too_long()) {
                nodes_.failure = too_complex();
                return;
            }
        GraphView::Node node;
        node.id = f[kId].text;
        nodes_.kept.push_back(node);
        if (!seen_.insert(node.id, static_cast<std::uint32_t>(nodes_.kept.size() - 1), hash)) {
            nodes_.kept.pop_back();
            nodes_.failure = base::AppError("GRAPH_NODE_IDS_DUPLICATED", "Mapa con ids de nodo duplicados");
            return;
        }
        if (!f[kLabel].is_string()) {
            nodes_.failure = base::AppError("GRAPH_NODE_LABEL_INVALID", "Nodo sin etiqueta válida");
            return;
        }
        auto& kept = nodes_.kept.back();
        kept.label = f[kLabel].text;
        if (f[kSourceFile].is_string()) kept.source_file = f[kSourceFile].text;
        if (f[kSourceLocation].is_string()) kept.source_location = f[kSourceLocation].text;
        kept.code = f[kFileType].is_string() && f[kFileType].text == "code";
        kept.callable_class = f[kCallableClass].kind == Value::Kind::boolean_true;
        kept.callable = f[kCallable].kind == Value::Kind::boolean_true;
    }

    void check_edge(bool object) {
        const auto& f = fields_;
        const auto end_ok = [&](EdgeKey key) { return f[key].is_string() && !f[key].text.empty(); };
        if (!object || !end_ok(kSource) || !end_ok(kTarget)) {
            edges_.failure = base::AppError("GRAPH_EDGE_ENDS_INVALID", "Enlace sin extremos válidos");
            return;
        }
        if (!f[kRelation].is_string()) {
            edges_.failure = base::AppError("GRAPH_EDGE_RELATION_INVALID", "Enlace sin relación válida");
            return;
        }
        if (f[kSource].too_long() || f[kTarget].too_long() || f[kRelation].too_long()) {
            edges_.failure = too_complex();
            return;
        }
        if (!keep_edges_) return;
        edges_.kept.push_back({f[kSource].text, f[kTarget].text, f[kRelation].text});
        constexpr std::size_t kEndsBatch = 64;
        if (in_pass_ && edges_.kept.size() - resolved_upto_ >= kEndsBatch) resolve_kept_ends();
    }


    const bool copy_texts_;
    const bool keep_edges_;
    const bool resolve_;  // edge ends resolved while the edges are read, when the nodes came first
    std::deque<std::string>& copies_;
    std::size_t depth_ = 0;
    bool too_deep_ = false;
    std::optional<std::string> fault_;
    bool top_object_ = false;
    std::string top_key_;
    Section section_ = Section::none;
    bool in_element_ = false;
    std::optional<std::size_t> element_key_;
    Fields fields_{};
    struct StagedNode {
        Fields fields;
        bool object = false;
        std::size_t hash = 0;  // of a non-empty id
    };
    std::array<StagedNode, 16> staged_{};
    std::size_t staged_count_ = 0;
    SectionState<GraphView::Node> nodes_;
    SectionState<GraphView::Edge> edges_;
    SectionState<char> files_;
    IdTable& seen_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ends_;
    bool nodes_done_ = false;      // the last "nodes" list so far has ended
    bool in_pass_ = false;         // the current "edges" list's ends are resolved as it is read
    std::size_t resolved_upto_ = 0;  // edges_.kept before this have their ends in ends_
};

// The same as GRAPH_TOO_BIG, the syntax fault or the first broken rule.
Result<GraphView> read_checked(std::string_view bytes, bool padded, ReaderRoom& room, EdgeEnds ends,
                               bool* parsed_fast) {
    if (bytes.size() > kGraphMaxBytes)
        return std::unexpected(base::AppError("GRAPH_TOO_BIG", "Mapa demasiado grande (máximo 32 MiB)"));
    // The strict reader would end the text at a NUL byte and take what
    // comes before it for the map; a NUL is never JSON.
    if (base::json_text_holds_nul(bytes))
        return std::unexpected(base::AppError::plain("Mapa JSON inválido: unexpected NUL byte at byte " +
                                                     std::to_string(bytes.find('\0') + 1)));
    {
        // A large map is read by simdjson (hundreds of MB/s). A text it
        // refuses goes to the strict reader below, which accepts a few that
        // it does not (a number out of range, a byte-order mark) and whose
        // words describe the fault; one simdjson accepts is JSON to both,
        // and its tree leaves the state the strict reader's events would. A
        // text nested deeper than the limit is refused by simdjson too (it
        // counts depth alike), and the strict reader names that fault.
        auto& parser = room.parser;
        const bool bounded = parser.max_depth() == base::kMaxJsonDepth ||
                             !parser.allocate(std::max<std::size_t>(bytes.size(), 1), base::kMaxJsonDepth);
        const auto root = parser.parse(bytes.data(), bytes.size(), !padded);
        if (bounded && !root.error()) {
            if (parsed_fast) *parsed_fast = true;
            MapReader reader(false, room, ends);
            reader.tree(root.value_unsafe());
            return reader.verdict(true);
        }
    }
    MapReader reader(true, room, ends);
    const bool parsed = Json::sax_parse(bytes.begin(), bytes.end(), &reader, nlohmann::detail::input_format_t::json,
                                        /*strict=*/true);
    return reader.verdict(parsed);
}

}  // namespace

Result<GraphView> read_map_text(std::string_view bytes, bool padded, ReaderRoom& room, EdgeEnds ends,
                                bool* parsed_fast) {
    auto view = TRY(read_checked(bytes, padded, room, ends, parsed_fast));
    if (ends == EdgeEnds::resolved && view.ends.size() != view.edges.size()) resolve_ends(room, view);
    return view;
}

void resolve_ends(const ReaderRoom& room, GraphView& view) {
    view.ends.resize(view.edges.size());
    room.ids.find_all(
        2 * view.edges.size(),
        [&](std::size_t i) { return i % 2 ? view.edges[i / 2].target : view.edges[i / 2].source; },
        [&](std::size_t i, std::uint32_t node) { (i % 2 ? view.ends[i / 2].second : view.ends[i / 2].first) = node; });
}

void give_back(ReaderRoom& room, GraphView&& view) {
    view.nodes.clear();
    view.edges.clear();
    view.ends.clear();
    room.lists = std::move(view);
}

std::filesystem::path graph_json_path(const std::filesystem::path& dir) {
    return dir / ".savrun" / "graphify-out" / "graph.json";
}

Result<OpenedGraphJson> open_graph_json(const std::filesystem::path& path) {
    if (!path.has_parent_path()) return std::unexpected(base::AppError("GRAPH_PATH_INVALID", "Ruta inválida"));
    auto folder = TRY(core::PinnedDir::open_root(path.parent_path().string()));
    auto file = TRY(folder.open_file("graph.json", kGraphMaxBytes));
    return OpenedGraphJson{std::move(folder), std::move(file)};
}

GraphDocument document_of(const GraphView& view) {
    GraphDocument document;
    document.nodes.reserve(view.nodes.size());
    for (const auto& node : view.nodes) {
        auto& kept = document.nodes.emplace_back();
        kept.id = node.id;
        kept.label = node.label;
        if (node.source_file) kept.source_file = std::string(*node.source_file);
        if (node.source_location) kept.source_location = std::string(*node.source_location);
        kept.code = node.code;
        kept.callable_class = node.callable_class;
        kept.callable = node.callable;
    }
    document.edges.reserve(view.edges.size());
    for (const auto& edge : view.edges)
        document.edges.push_back({std::string(edge.source), std::string(edge.target), std::string(edge.relation)});
    document.files = view.files;
    document.files_listed = view.files_listed;
    return document;
}

std::optional<GraphDocument> read_graph_json(const std::filesystem::path& path) {
    std::optional<GraphDocument> document;
    with_graph_json(path, [&](const GraphView& view) { document = document_of(view); }, EdgeEnds::left_out);
    return document;
}

Result<GraphDocument> validate_graph_json(std::string_view bytes) {
    ReaderRoom room;
    return document_of(TRY(read_map_text(bytes, false, room, EdgeEnds::left_out)));
}

}  // namespace savrun::graph
