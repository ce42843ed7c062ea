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

#include "base/json_limits.h"
#include "base/json_reason.h"
#include "base/utf8.h"
#include "core/run_step.h"
#include "graph/idle_slot.h"
#include "platform/memory.h"
#include "platform/pinned_fs.h"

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
    // kept are copied.
    // `storage`: the lists of an earlier view, whose room is used again.
    // `ends`: what is kept of the edges.
    MapReader(bool copy_texts, GraphView& storage, EdgeEnds ends)
        : copy_texts_(copy_texts), keep_edges_(ends != EdgeEnds::counted) {
        nodes_.kept = std::move(storage.nodes);
        edges_.kept = std::move(storage.edges);
        ends_ = std::move(storage.ends);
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
            if (section_ == Section::nodes) check_staged();
            section_ = Section::none;
        }
    }

    // --- the verdict ---
    Result<GraphView> verdict(bool parsed, EdgeEnds ends) {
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
        if (ends != EdgeEnds::resolved) return view;
        view.ends.resize(view.edges.size());
        seen_.find_all(
            2 * view.edges.size(),
            [&](std::size_t i) { return i % 2 ? view.edges[i / 2].target : view.edges[i / 2].source; },
            [&](std::size_t i, std::uint32_t node) {
                (i % 2 ? view.ends[i / 2].second : view.ends[i / 2].first) = node;
            });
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
            if (section_ == Section::nodes) check_staged();
            section_ = Section::none;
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
            nodes_.reset();
            seen_.clear();
            nodes_.kept.reserve(room(kGraphMaxNodes));
            seen_.reserve(room(kGraphMaxNodes));
            nodes_.present = true;
            nodes_.is_array = array;
            if (array) section_ = Section::nodes;
        } else if (top_key_ == "edges") {
            edges_.reset();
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
        if (keep_edges_) edges_.kept.push_back({f[kSource].text, f[kTarget].text, f[kRelation].text});
    }

    // The ids met so far and their positions in nodes_.kept, in an
    // open-addressing table that holds each id's view itself: no allocation
    // per id, and a look-up touches the slot and the id's bytes only.
    class IdTable {
    public:
        void clear() {
            slots_.clear();
            used_ = 0;
        }
        void reserve(std::size_t count) {
            std::size_t size = 16;
            while (size < 2 * count) size *= 2;
            if (size > slots_.size()) rehash(size);
        }
        // False when an equal id is in already.
        // `id_hash`: hash(id).
        bool insert(std::string_view id, std::uint32_t n, std::size_t id_hash) {
            if (2 * (used_ + 1) > slots_.size()) rehash(std::max<std::size_t>(16, 2 * slots_.size()));
            if (!place(id, n, id_hash)) return false;
            ++used_;
            return true;
        }
        // A multiply-and-fold over the id's 8-byte words (the last one
        // overlapping the one before), or over its head when shorter: a few
        // cycles for the short ids of most maps, with no call and no copy.
        static std::size_t hash(std::string_view id) {
            const auto mix = [](std::uint64_t a, std::uint64_t b) {
                const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
                return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
            };
            constexpr std::uint64_t kOdd = 0x9E3779B97F4A7C15;  // 2^64 / the golden ratio
            constexpr std::uint64_t kLast = kOdd ^ 0xD6E8FEB86659FD93;
            std::uint64_t h = id.size() * kOdd;
            if (id.size() < 8) return mix(h ^ head_of(id), kLast);
            for (std::size_t at = 0; at + 8 < id.size(); at += 8)
                h = mix(h ^ load<std::uint64_t>(id.data() + at), kOdd + at);
            return mix(h ^ load<std::uint64_t>(id.data() + id.size() - 8), kLast);
        }
        void prefetch(std::size_t id_hash) const {
            if (!slots_.empty()) __builtin_prefetch(&slots_[id_hash & (slots_.size() - 1)]);
        }
        // Each id's node position, kNoNode for one that names no node. The
        // slots of a batch, then the ids they may hold, are fetched
        // together, so their cache misses overlap instead of following one
        // another.
        template <class Id, class Out>
        void find_all(std::size_t count, Id id, Out out) const {
            if (slots_.empty()) {
                for (std::size_t i = 0; i < count; ++i) out(i, kNoNode);
                return;
            }
            constexpr std::size_t kBatch = 32;
            const std::size_t mask = slots_.size() - 1;
            std::array<std::size_t, kBatch> hashes{};
            std::array<std::size_t, kBatch> at{};
            for (std::size_t first = 0; first < count; first += kBatch) {
                const std::size_t last = std::min(count, first + kBatch);
                for (std::size_t i = first; i < last; ++i) {
                    hashes[i - first] = hash(id(i));
                    __builtin_prefetch(&slots_[hashes[i - first] & mask]);
                }
                for (std::size_t i = first; i < last; ++i) {
                    // The first slot that may hold the id, or an empty one.
                    const std::string_view name = id(i);
                    const std::uint16_t tag = tag_of(hashes[i - first]);
                    std::size_t probe = hashes[i - first] & mask;
                    const std::uint64_t head = head_of(name);
                    const auto may_hold = [&](const Slot& slot) {
                        return slot.node == kNoNode || (slot.tag == tag && slot.size == name.size() && slot.head == head);
                    };
                    while (!may_hold(slots_[probe])) probe = (probe + 1) & mask;
                    at[i - first] = probe;
                    if (slots_[probe].node != kNoNode && name.size() > sizeof head)
                        __builtin_prefetch(slots_[probe].data + sizeof head);
                }
                for (std::size_t i = first; i < last; ++i) out(i, find_from(id(i), hashes[i - first], at[i - first]));
            }
        }

    private:
        struct Slot {
            const char* data = nullptr;
            std::uint64_t head = 0;  // head_of(the id)
            std::uint32_t node = kNoNode;
            std::uint16_t size = 0;  // ids are at most kGraphMaxTextBytes long
            static_assert(kGraphMaxTextBytes <= UINT16_MAX);
            std::uint16_t tag = 0;   // the top bits of the id's hash
        };
        template <class Word>
        static Word load(const char* at) {
            Word word;
            std::memcpy(&word, at, sizeof word);
            return word;
        }
        // The id's first 8 bytes; of a shorter id, its bytes gathered by a
        // few fixed-size loads, not a copy of variable length (whose
        // piecewise stores the following load would wait for). The same
        // size and head mean the same bytes.
        static std::uint64_t head_of(std::string_view id) {
            const char* p = id.data();
            const std::size_t n = id.size();
            if (n >= 8) return load<std::uint64_t>(p);
            if (n >= 4)
                return load<std::uint32_t>(p) | std::uint64_t{load<std::uint32_t>(p + n - 4)} << 32;
            if (n == 0) return 0;
            const auto byte = [&](std::size_t at) { return std::uint64_t{static_cast<unsigned char>(p[at])}; };
            return byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16;
        }
        static std::uint16_t tag_of(std::size_t hash) { return static_cast<std::uint16_t>(hash >> 48); }
        // An id of up to 8 bytes is told from the slot alone; a longer one
        // is compared past its head.
        bool holds(const Slot& slot, std::string_view id, std::uint16_t tag) const {
            if (slot.tag != tag || slot.size != id.size() || slot.head != head_of(id)) return false;
            return id.size() <= sizeof slot.head ||
                   std::memcmp(slot.data + sizeof slot.head, id.data() + sizeof slot.head,
                               id.size() - sizeof slot.head) == 0;
        }
        std::uint32_t find_from(std::string_view id, std::size_t hash, std::size_t at) const {
            const std::size_t mask = slots_.size() - 1;
            const std::uint16_t tag = tag_of(hash);
            for (;; at = (at + 1) & mask) {
                const Slot& slot = slots_[at];
                if (slot.node == kNoNode) return kNoNode;
                if (holds(slot, id, tag)) return slot.node;
            }
        }
        bool place(std::string_view id, std::uint32_t n, std::size_t hash) {
            const std::size_t mask = slots_.size() - 1;
            const std::uint16_t tag = tag_of(hash);
            for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
                Slot& slot = slots_[at];
                if (slot.node == kNoNode) {
                    slot = {id.data(), head_of(id), n, static_cast<std::uint16_t>(id.size()), tag};
                    return true;
                }
                if (holds(slot, id, tag)) return false;
            }
        }
        void rehash(std::size_t size) {
            std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(size));
            for (const Slot& slot : old)
                if (slot.node != kNoNode) place({slot.data, slot.size}, slot.node, hash({slot.data, slot.size}));
        }
        std::vector<Slot> slots_;
        std::size_t used_ = 0;
    };

    const bool copy_texts_;
    const bool keep_edges_;
    std::deque<std::string> copies_;  // never moved once made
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
    IdTable seen_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ends_;
};

// The validated map of `bytes` handed to `use`, or the first rule it
// breaks. `bytes` is followed by at least simdjson::SIMDJSON_PADDING
// readable bytes when `padded`, so the fast reader need not copy them first.
// `parser` and the lists of `storage` are used again, their room kept;
// `parsed_fast` tells whether simdjson read the text.
Result<void> validate(std::string_view bytes, bool padded, simdjson::dom::parser& parser, GraphView& storage,
                      EdgeEnds ends, const std::function<void(const GraphView&)>& use, bool* parsed_fast = nullptr) {
    const auto hand_over = [&](GraphView& view) {
        use(view);
        view.nodes.clear();
        view.edges.clear();
        view.ends.clear();
        storage = std::move(view);
    };
    if (bytes.size() > kGraphMaxBytes)
        return std::unexpected(base::AppError("GRAPH_TOO_BIG", "Mapa demasiado grande (máximo 32 MiB)"));
    {
        // A large map is read by simdjson (hundreds of MB/s). A text it
        // refuses goes to the strict reader below, which accepts a few that
        // it does not (a number out of range, a byte-order mark) and whose
        // words describe the fault; one simdjson accepts is JSON to both,
        // and its tree leaves the state the strict reader's events would. A
        // text nested deeper than the limit is refused by simdjson too (it
        // counts depth alike), and the strict reader names that fault.
        const bool bounded = parser.max_depth() == base::kMaxJsonDepth ||
                             !parser.allocate(std::max<std::size_t>(bytes.size(), 1), base::kMaxJsonDepth);
        const auto root = parser.parse(bytes.data(), bytes.size(), !padded);
        if (bounded && !root.error()) {
            if (parsed_fast) *parsed_fast = true;
            MapReader reader(false, storage, ends);
            reader.tree(root.value_unsafe());
            auto view = TRY(reader.verdict(true, ends));
            hand_over(view);
            return {};
        }
    }
    MapReader reader(true, storage, ends);
    const bool parsed = Json::sax_parse(bytes.begin(), bytes.end(), &reader, nlohmann::detail::input_format_t::json,
                                        /*strict=*/true);
    auto view = TRY(reader.verdict(parsed, ends));
    hand_over(view);
    return {};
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

}  // namespace

std::filesystem::path graph_json_path(const std::filesystem::path& dir) {
    return dir / ".savrun" / "graphify-out" / "graph.json";
}

Result<OpenedGraphJson> open_graph_json(const std::filesystem::path& path) {
    if (!path.has_parent_path()) return std::unexpected(base::AppError("GRAPH_PATH_INVALID", "Ruta inválida"));
    auto folder = TRY(core::PinnedDir::open_root(path.parent_path().string()));
    auto file = TRY(folder.open_file("graph.json", kGraphMaxBytes));
    return OpenedGraphJson{std::move(folder), std::move(file)};
}

namespace {

// The buffers of one read: the file's bytes and simdjson's reader. Their
// memory is most of what a fresh read costs (a 30 MB map: about 120 ms of
// mapping and unmapping pages against 30 ms of reading into buffers already
// mapped).
struct ReadBuffers {
    std::string bytes;
    simdjson::dom::parser parser;
    GraphView lists;  // empty, with their room
};

// The last read's buffers, kept a few seconds: the orchestration asks
// graph_map and graph_status one after the other before every request.
IdleSlot<std::unique_ptr<ReadBuffers>>& kept_buffers() {
    static IdleSlot<std::unique_ptr<ReadBuffers>> slot(std::chrono::seconds(3));
    return slot;
}

// How much of each buffer the last large map used, per byte of its text:
// simdjson's structural indexes (4 bytes for each bracket, colon, comma and
// string), its tape (8 bytes a value) and its strings (each with its length
// and a closing zero), then the nodes and edges kept. A generated 30 MB map
// with short ids uses about 1.1, 1.3 and 1.2 bytes, and has a node for
// every 320 bytes of text and an edge for every 64.
struct BufferUse {
    std::atomic<float> indexes = 1.2f;
    std::atomic<float> tape = 1.4f;
    std::atomic<float> strings = 1.3f;
    std::atomic<float> nodes = 1.0f / 300;
    std::atomic<float> edges = 1.0f / 60;
};
BufferUse& last_use() {
    static BufferUse use;
    return use;
}

// Below this a map reads fast enough on buffers mapped as they are written.
constexpr std::size_t kMapAheadFrom = 1024 * 1024;

// A fresh reader for a large map: the pages its buffers will use are mapped
// on other threads while this one reads the file, since mapping them takes
// longer than reading the map (a 30 MB map needs about 150 MB; at about
// 1.4 µs a page, some 50 ms against 15 ms of reading). The threads only
// map pages, never write a byte, and end before the buffers are freed.
class PagesAhead {
public:
    PagesAhead(simdjson::dom::parser& parser, GraphView& lists, EdgeEnds ends, std::size_t size) {
        const auto helpers = std::min<std::size_t>(std::thread::hardware_concurrency(), 4);
        if (helpers < 2 || size < kMapAheadFrom) return;
        if (parser.allocate(size, base::kMaxJsonDepth) || parser.doc.allocate(size)) return;
        const auto& use = last_use();
        const auto part = [size](float per_byte, std::size_t most) {
            return std::min(static_cast<std::size_t>(per_byte * static_cast<float>(size)), most);
        };
        // The room the reader makes for the lists when they come, made now.
        const std::size_t nodes = part(use.nodes, kGraphMaxNodes);
        const std::size_t edges = ends == EdgeEnds::counted ? 0 : part(use.edges, kGraphMaxEdges);
        lists.nodes.reserve(nodes);
        lists.edges.reserve(edges);
        if (ends == EdgeEnds::resolved) lists.ends.reserve(edges);
        // Simdjson's buffers as the library allocates them for this size.
        const std::pair<void*, std::size_t> regions[] = {
            {parser.implementation->structural_indexes.get(), part(use.indexes, 4 * (size + 9))},
            {parser.doc.tape.get(), part(use.tape, 8 * (size + 3))},
            {parser.doc.string_buf.get(), part(use.strings, 5 * size / 3)},
            {lists.nodes.data(), lists.nodes.capacity() * sizeof(GraphView::Node)},
            {lists.edges.data(), lists.edges.capacity() * sizeof(GraphView::Edge)},
            {lists.ends.data(), lists.ends.capacity() * sizeof(lists.ends[0])},
        };
        // In the order the reader writes them, spread over the helpers.
        std::vector<std::vector<std::pair<void*, std::size_t>>> shares(std::min<std::size_t>(helpers - 1, 3));
        for (std::size_t i = 0; i < std::size(regions); ++i) shares[i % shares.size()].push_back(regions[i]);
        for (auto& share : shares)
            threads_.emplace_back([share = std::move(share)] {
                for (const auto& [start, bytes] : share) platform::map_pages_now(start, bytes);
            });
    }

    // After simdjson read a map of `size` bytes into `parser` and the reader
    // kept `nodes` and `edges`: what it used, for the next fresh reader.
    static void note_use(const simdjson::dom::parser& parser, std::size_t size, std::size_t nodes,
                         std::size_t edges) {
        if (size < kMapAheadFrom || !parser.doc.tape || !parser.doc.string_buf) return;
        const auto* tape = parser.doc.tape.get();
        const std::size_t tape_length = tape[0] & simdjson::internal::JSON_VALUE_MASK;
        std::size_t strings = 0;
        // The last string on the tape ends the strings' buffer.
        for (std::size_t i = tape_length; i-- > 0;) {
            if ((tape[i] >> 56) != '"') continue;
            const std::size_t at = tape[i] & simdjson::internal::JSON_VALUE_MASK;
            std::uint32_t length = 0;
            std::memcpy(&length, parser.doc.string_buf.get() + at, sizeof length);
            strings = at + sizeof length + length + 1;
            break;
        }
        // A little more than this map used, for one a little larger.
        const auto per_byte = [size](std::size_t bytes) {
            return static_cast<float>(bytes) / static_cast<float>(size) * 1.05f + 0.01f;
        };
        const auto count_per_byte = [size](std::size_t count) {
            return static_cast<float>(count) / static_cast<float>(size) * 1.05f;
        };
        auto& use = last_use();
        use.indexes = per_byte(4 * std::size_t{parser.implementation->n_structural_indexes});
        use.tape = per_byte(8 * tape_length);
        use.strings = per_byte(strings);
        use.nodes = count_per_byte(nodes);
        use.edges = count_per_byte(edges);
    }

private:
    std::vector<std::jthread> threads_;
};

}  // namespace

bool with_graph_json(const std::filesystem::path& path, const std::function<void(const GraphView&)>& use,
                     EdgeEnds ends) {
    std::unique_ptr<ReadBuffers> buffers;
    kept_buffers().use([&](std::optional<std::unique_ptr<ReadBuffers>>& kept) {
        if (kept) buffers = std::move(*std::exchange(kept, std::nullopt));
    });
    if (!buffers) buffers = std::make_unique<ReadBuffers>();
    // Given back for the next read whatever this one gives.
    struct GiveBack {
        std::unique_ptr<ReadBuffers>& buffers;
        ~GiveBack() {
            kept_buffers().use([&](std::optional<std::unique_ptr<ReadBuffers>>& kept) {
                if (!kept) kept = std::move(buffers);
            });
        }
    } give_back{buffers};
    std::string& bytes = buffers->bytes;
    std::optional<PagesAhead> ahead;
    {
        auto opened = open_graph_json(path);
        if (!opened) return false;
        const auto info = platform::node_info(opened->file);
        if (!info) return false;
        auto& parser = buffers->parser;
        if (info->size <= kGraphMaxBytes && (parser.capacity() < info->size || parser.doc.capacity() < info->size))
            ahead.emplace(parser, buffers->lists, ends, static_cast<std::size_t>(info->size));
        if (!core::read_capped_into(opened->file, kGraphMaxBytes, bytes,
                                    {.size = info->size, .spare = simdjson::SIMDJSON_PADDING}))
            return false;
    }
    bool parsed_fast = false;
    std::size_t nodes = 0, edges = 0;
    const bool valid = validate(bytes, bytes.capacity() - bytes.size() >= simdjson::SIMDJSON_PADDING,
                                buffers->parser, buffers->lists, ends,
                                [&](const GraphView& view) {
                                    nodes = view.nodes.size();
                                    edges = view.edge_count;
                                    use(view);
                                },
                                &parsed_fast)
                           .has_value();
    if (valid && parsed_fast && ahead) PagesAhead::note_use(buffers->parser, bytes.size(), nodes, edges);
    return valid;
}

std::optional<GraphDocument> read_graph_json(const std::filesystem::path& path) {
    std::optional<GraphDocument> document;
    with_graph_json(path, [&](const GraphView& view) { document = document_of(view); }, EdgeEnds::left_out);
    return document;
}

Result<GraphDocument> validate_graph_json(std::string_view bytes) {
    std::optional<GraphDocument> document;
    simdjson::dom::parser parser;
    GraphView storage;
    TRY(validate(bytes, false, parser, storage, EdgeEnds::left_out,
                 [&](const GraphView& view) { document = document_of(view); }));
    return std::move(*document);
}

}  // namespace savrun::graph
