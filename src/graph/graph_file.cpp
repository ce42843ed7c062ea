// The code map's reader, one concept: a single pass over a map's text (by
// simdjson's On-Demand reader, which builds no tree, or by the strict
// reader's events for a text that walk refuses) that checks every value and
// every rule of the map and builds the compact lists of GraphView as it
// goes, with the entry points around it.
// The buffers a read is kept in, and the sharing of reads, are MapReads'
// (map_reads.cpp).
#include "graph/graph_file_internal.h"

#include <algorithm>
#include <array>
#include <bit>
#include <atomic>
#include <barrier>
#include <cstring>
#include <deque>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/json_depth.h"
#include "base/json_limits.h"
#include "base/json_reason.h"
#include "base/text.h"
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

// The fewest bytes a valid node and a valid edge take in a list, with the
// comma after them: {"id":"x","label":""}, and
// {"source":"x","target":"y","relation":""},.
constexpr std::size_t kShortestNode = 22;
constexpr std::size_t kShortestEdge = 42;

using Fields = std::array<Value, kNodeKeys.size()>;

bool is_blank_byte(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The first '"' or '\\' from `at` on, and with `controls` the first
// control character too (or a byte before it that is none of them: the
// caller looks at the byte), eight bytes at a time: of the flags of each
// word, the lowest is always a byte that holds one. The text is followed by
// a byte that stops the search (its closing quote, or the padding's zeros).
template <bool controls>
const char* text_stop(const char* at) {
    constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
    const auto below = [](std::uint64_t word, std::uint64_t bound) { return (word - bound) & ~word & kHighs; };
    for (;; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, at, sizeof word);
        std::uint64_t found = below(word ^ ('"' * kOnes), kOnes) | below(word ^ ('\\' * kOnes), kOnes);
        if constexpr (controls) found |= below(word, 0x20 * kOnes);
        if (found) return at + (__builtin_ctzll(found) >> 3);
    }
}

// Steps `at` over `word` when the bytes up to `end` begin with it.
bool take(const char*& at, const char* end, std::string_view word) {
    if (static_cast<std::size_t>(end - at) < word.size() || std::memcmp(at, word.data(), word.size()) != 0) return false;
    at += word.size();
    return true;
}

// Whether nothing but white space follows the document's value.
bool at_end(simdjson::ondemand::document& doc) { return doc.current_location().error() == simdjson::OUT_OF_BOUNDS; }

// The texts of the strings an On-Demand walk meets: a view into the map's
// text for a string without an escape (stage one has checked its bytes),
// else its unescaped copy in the room; none for a faulty escape.
class Unescaper {
public:
    // `size`: the text's; the unescaped copies never need more.
    Unescaper(const simdjson::ondemand::parser& parser, ReaderRoom& room, std::size_t size)
        : parser_(parser), room_(room), size_(size) {}

    // No backslash in the whole text: every string is its bytes, and none
    // can fail (the caller looked).
    bool verbatim = false;

    // `raw`: just after the string's opening quote; the text is followed by
    // simdjson's padding, so a word read past the closing quote stays in it.
    std::optional<std::string_view> text(simdjson::ondemand::raw_json_string raw) {
        const char* start = raw.raw();
        const char* end = text_stop<false>(start);
        if (*end == '"') return std::string_view(start, static_cast<std::size_t>(end - start));
        return unescaped(raw);
    }

private:
    std::optional<std::string_view> unescaped(simdjson::ondemand::raw_json_string raw) {
        if (!at_) {
            // simdjson writes whole blocks past a string's end.
            const std::size_t needed = size_ + 2 * simdjson::SIMDJSON_PADDING;
            if (room_.unescaped_size < needed) {
                room_.unescaped.reset(new std::uint8_t[needed]);
                room_.unescaped_size = needed;
            }
            at_ = room_.unescaped.get();
        }
        std::string_view text;
        if (parser_.unescape(raw, at_).get(text)) return std::nullopt;
        // An escaped lone surrogate is no character to the strict reader.
        if (!base::is_valid_utf8(text)) return std::nullopt;
        return text;
    }

    const simdjson::ondemand::parser& parser_;
    ReaderRoom& room_;
    const std::size_t size_;
    std::uint8_t* at_ = nullptr;  // where the next copy goes
};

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
    // `ids_kept`: the ids' table is left as it is (a large map's outline,
    // whose nodes' list is empty; the parts' readers clear it).
    MapReader(bool copy_texts, ReaderRoom& room, EdgeEnds ends, bool ids_kept = false)
        : copy_texts_(copy_texts),
          ids_kept_(ids_kept),
          keep_edges_(ends != EdgeEnds::counted),
          wanted_(ends == EdgeEnds::counted ? room.ends_wanted : nullptr),
          copies_(room.copies),
          seen_(room.ids) {
        nodes_.kept = std::move(room.lists.nodes);
        edges_.kept = std::move(room.lists.edges);
        ends_ = std::move(room.lists.ends);
        nodes_.kept.clear();
        edges_.kept.clear();
        ends_.clear();
        copies_.clear();
        if (!ids_kept_) seen_.clear();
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

    // --- a document simdjson's On-Demand reader walks ---
    // The same state as the strict reader's events would leave, built while
    // the document is walked once: every value is visited and checked as
    // that reader checks it (each string's escapes, each number, each
    // literal, the nesting depth; stage one has checked the UTF-8 and the
    // strings' bytes), the members that the rules read are kept as they
    // come. False for any fault and for a text the strict reader must judge
    // (a top-level value that is no object or array, a number simdjson does
    // not read): its verdict and its words are then the strict reader's.
    bool walk(simdjson::ondemand::document& doc, Unescaper& texts) {
        namespace od = simdjson::ondemand;
        texts_ = &texts;
        od::json_type type{};
        if (doc.type().get(type)) return false;
        if (type == od::json_type::array) {
            od::array array;
            if (doc.get_array().get(array)) return false;
            for (auto child : array) {
                od::value value;
                if (child.get(value) || !skip(value, 1)) return false;
            }
            return at_end(doc);  // top_object_ stays false
        }
        od::object root;
        if (type != od::json_type::object || doc.get_object().get(root)) return false;
        top_object_ = true;
        for (auto entry : root) {
            od::field member;
            if (std::move(entry).get(member)) return false;
            const auto key = texts.text(member.key());
            if (!key) return false;
            top_key_.assign(*key);
            od::value value = member.value();
            if (top_key_ == "nodes" || top_key_ == "edges") {
                const char* at = nullptr;
                if (value.current_location().get(at)) return false;
                (top_key_ == "nodes" ? sections_.nodes : sections_.edges) = at;
                ++(top_key_ == "nodes" ? sections_.nodes_keys : sections_.edges_keys);
            }
            if (value.type().get(type)) return false;
            if (type != od::json_type::array) {
                begin_section(false);
                if (!skip(value, 1)) return false;
                continue;
            }
            od::array array;
            if (value.get_array().get(array)) return false;
            std::size_t size = std::size_t(-1);
            // The nodes counted first, for the room of the ids' table; the
            // edges' lists keep the room of the last read.
            if (top_key_ == "nodes" && array.count_elements().get(size)) return false;
            begin_section(true, size);
            if (!walk_elements(array, texts)) return false;
            end_section();
        }
        return at_end(doc);
    }

    // One part of the "nodes" or "edges" list of a map read in parts: the
    // array `doc` holds some of its elements, checked as walk() checks them;
    // the ids are left for the reader of the parts to enter in order. With
    // `ids` (every node's, entered), each edge's ends are looked up there as
    // the edges come (GraphView::ends), while their texts are at hand; with
    // `degrees` too (sized for every node, zeros), each end found is
    // counted there instead, for an edge whose relation is not "contains",
    // and no edge is kept. `bytes`: the part's.
    bool walk_part(simdjson::ondemand::document& doc, std::size_t bytes, Unescaper& texts, Section section,
                   std::vector<IdTable::Entry>& hashes, const IdTable* ids = nullptr,
                   std::vector<std::uint32_t>* degrees = nullptr) {
        texts_ = &texts;
        simdjson::ondemand::array array;
        if (doc.get_array().get(array)) return false;
        begin_part(bytes, section, hashes, ids, degrees);
        if (!walk_elements(array, texts)) return false;
        end_section();
        return at_end(doc);
    }

    // The same for a part of the edges' list whose elements, from `first`
    // to `end`, plain_edges reads, taken where it finds them; false (and
    // nothing counted in `degrees`) when it does not read them, and then
    // the part is left to walk_part. The ends found are counted once the
    // whole part has proved plain.
    bool read_plain_edges(const char* first, const char* end, std::vector<IdTable::Entry>& hashes,
                          const IdTable* ids, std::vector<std::uint32_t>* degrees) {
        begin_part(static_cast<std::size_t>(end - first), Section::edges, hashes, ids, degrees);
        counts_deferred_ = degrees_ != nullptr;
        bool plain =
            plain_edges(first, end, [&](std::string_view source, std::string_view target, std::string_view relation) {
                fields_[kSource] = Value{Value::Kind::string, source};
                fields_[kTarget] = Value{Value::Kind::string, target};
                fields_[kRelation] = Value{Value::Kind::string, relation};
                element(true);
            });
        if (!plain) {
            // Another order, other members or blanks: read as any plain
            // objects, the elements taken before forgotten.
            begin_part(static_cast<std::size_t>(end - first), Section::edges, hashes, ids, degrees);
            plain = plain_objects(first, end);
        }
        if (!plain) return false;
        end_section();
        if (counts_deferred_) {
            std::uint32_t* counts = degrees_->data();
            for (const auto& [source, target] : ends_) {
                if (source != kNoNode) ++counts[source];
                if (target != kNoNode) ++counts[target];
            }
            ends_.clear();
        }
        return true;
    }

    // The same for a part of the nodes' list whose elements plain_objects
    // reads; false when it does not, and then the part is left to
    // walk_part.
    bool read_plain_nodes(const char* first, const char* end, std::vector<IdTable::Entry>& hashes) {
        begin_part(static_cast<std::size_t>(end - first), Section::nodes, hashes, nullptr, nullptr);
        if (!plain_objects(first, end)) return false;
        end_section();
        return true;
    }

    // The elements of a part of the current list (from `first` to `end`,
    // as for plain_edges) when they hold no escape and no nesting: objects
    // separated by commas, each member's key a text and its value a text,
    // true, false, null or an integer of at most 15 digits with no leading
    // zero, blanks between any of these, every text free of quotes,
    // backslashes and control characters, the whole valid UTF-8. Such
    // elements are JSON and each is checked as walk_elements checks it;
    // false for any other part (whose elements before the first that
    // differs may have been kept).
    bool plain_objects(const char* const first, const char* const end) {
        const char* at = first;
        const auto blanks = [&] {
            while (at < end && is_blank_byte(*at)) ++at;
        };
        const auto plain_text = [&](std::string_view& out) {
            if (at >= end || *at != '"') return false;
            const char* close = text_stop<true>(++at);
            if (close >= end || *close != '"') return false;
            out = std::string_view(at, static_cast<std::size_t>(close - at));
            at = close + 1;
            return true;
        };
        const auto word = [&](std::string_view literal) { return take(at, end, literal); };
        const auto integer = [&] {
            if (at < end && *at == '-') ++at;
            const char* digits = at;
            while (at < end && *at >= '0' && *at <= '9') ++at;
            const auto count = at - digits;
            return count >= 1 && count <= 15 && (count == 1 || *digits != '0');
        };
        blanks();
        for (bool started = false; at < end; started = true) {
            if (started && !word(",")) return false;
            blanks();
            if (!word("{")) return false;
            std::fill_n(fields_.begin(), section_ == Section::nodes ? kNodeKeys.size() : kEdgeKeys.size(), Value{});
            blanks();
            if (!word("}")) {
                for (bool more = true; more;) {
                    std::string_view key, text;
                    blanks();
                    if (!plain_text(key)) return false;
                    blanks();
                    if (!word(":")) return false;
                    blanks();
                    const auto index = field_index(key);
                    Value value;
                    if (at < end && *at == '"') {
                        if (!plain_text(text)) return false;
                        value = Value{Value::Kind::string, text};
                    } else if (word("true")) {
                        value = Value{Value::Kind::boolean_true, {}};
                    } else if (word("false") || word("null") || integer()) {
                        value = Value{Value::Kind::other, {}};
                    } else {
                        return false;
                    }
                    if (index) fields_[*index] = value;
                    blanks();
                    if (word("}")) more = false;
                    else if (!word(",")) return false;
                }
            }
            element(true);
            blanks();
        }
        return at == end && simdjson::validate_utf8(first, static_cast<std::size_t>(end - first));
    }

    // The lists' room handed back to `room` by a reader whose part is left
    // to another.
    void hand_back(ReaderRoom& room) {
        room.lists.nodes = std::move(nodes_.kept);
        room.lists.edges = std::move(edges_.kept);
        room.lists.ends = std::move(ends_);
    }

    // The elements of a part of the edges' list (from `first` to `end`,
    // between its list's bracket or the commas around it) as a map's
    // writer lays them out with no blank and no escape: each exactly
    // {"source":"…","target":"…","relation":"…"}, separated by commas,
    // every text free of quotes, backslashes and control characters and
    // the whole valid UTF-8. Such elements are JSON (the walk would accept
    // them as an array) and their members are these three texts; `each`
    // is handed them in order. False for any other part, which simdjson's
    // walk then judges; `each` may have been handed the elements before
    // the first that differs. `end` is followed by at least 8 readable
    // bytes; none of the bytes is written.
    template <class Each>
    static bool plain_edges(const char* const first, const char* const end, Each each) {
        const char* at = first;
        const auto literal = [&](std::string_view word) { return take(at, end, word); };
        // A text's bytes up to its closing quote, which `at` is left on.
        const auto plain_text = [&](std::string_view& out) {
            const char* close = text_stop<true>(at);
            if (close >= end || *close != '"') return false;
            out = std::string_view(at, static_cast<std::size_t>(close - at));
            at = close;
            return true;
        };
        while (at < end) {
            if (at != first && *at++ != ',') return false;
            std::string_view source, target, relation;
            if (!literal(R"({"source":")") || !plain_text(source) || !literal(R"(","target":")") ||
                !plain_text(target) || !literal(R"(","relation":")") || !plain_text(relation) || !literal(R"("})"))
                return false;
            each(source, target, relation);
        }
        return at == end && simdjson::validate_utf8(first, static_cast<std::size_t>(end - first));
    }

    // What walk_part and read_plain_edges set up before a part's elements.
    void begin_part(std::size_t bytes, Section section, std::vector<IdTable::Entry>& hashes, const IdTable* ids,
                    std::vector<std::uint32_t>* degrees) {
        part_hashes_ = &hashes;
        resolve_with_ = ids;
        degrees_ = ids ? degrees : nullptr;
        if (degrees_) keep_edges_ = false;
        hashes.clear();
        top_object_ = true;
        top_key_ = section == Section::nodes ? "nodes" : "edges";
        begin_section(true);
        // Room for as many elements as the part's bytes can hold (the
        // shortest valid node or edge, and its comma), so that the lists
        // grow without a copy; only the pages written are mapped.
        if (section == Section::nodes) {
            nodes_.kept.reserve(std::min(kGraphMaxNodes, bytes / kShortestNode + 1));
            hashes.reserve(nodes_.kept.capacity());
        } else if (keep_edges_) {
            edges_.kept.reserve(std::min(kGraphMaxEdges, bytes / kShortestEdge + 1));
            if (ids) ends_.reserve(edges_.kept.capacity());
        }
    }

    // What walk_part kept: its elements, none for any fault or broken rule.
    std::optional<GraphView> part_verdict() {
        if (too_deep_ || fault_ || nodes_.failure || edges_.failure) return std::nullopt;
        GraphView view;
        view.nodes = std::move(nodes_.kept);
        view.edges = std::move(edges_.kept);
        view.edge_count = edges_.count;
        view.ends = std::move(ends_);
        return view;
    }

    // Where the value of the top-level "nodes" and "edges" stood in the
    // text walk() read, and how many times each key came.
    struct Sections {
        const char* nodes = nullptr;
        const char* edges = nullptr;
        std::size_t nodes_keys = 0;
        std::size_t edges_keys = 0;
    };
    const Sections& sections() const { return sections_; }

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
        view.ends = std::move(ends_);  // empty, with its room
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

    // The elements of the current section's array, each checked and kept as
    // it ends.
    bool walk_elements(simdjson::ondemand::array& array, Unescaper& texts) {
        namespace od = simdjson::ondemand;
        od::json_type type{};
        for (auto entry_child : array) {
            od::value child;
            if (entry_child.get(child)) return false;
            if (section_ == Section::none || section_ == Section::files) {
                if (section_ == Section::files) ++files_.count;
                if (!skip(child, 2)) return false;
                continue;
            }
            if (child.type().get(type)) return false;
            od::object object;
            if (type != od::json_type::object) {
                element(false);
                if (!skip(child, 2)) return false;
                continue;
            }
            if (child.get_object().get(object)) return false;
            // An edge's rules read its first three members only.
            std::fill_n(fields_.begin(), section_ == Section::nodes ? kNodeKeys.size() : kEdgeKeys.size(), Value{});
            for (auto entry_field : object) {
                od::field field;
                if (std::move(entry_field).get(field)) return false;
                auto key = raw_field_index(field.key().raw());
                if (!key) {
                    const auto name = texts.text(field.key());
                    if (!name) return false;
                    key = field_index(*name);
                }
                od::value held = field.value();
                if (!key) {
                    if (!skip(held, 3)) return false;
                    continue;
                }
                if (held.type().get(type)) return false;
                if (type == od::json_type::string) {
                    // A verbatim string's token is its quotes, its bytes and
                    // any blanks up to the next token: no search for its end.
                    std::string_view token = texts.verbatim ? held.raw_json_token() : std::string_view();
                    od::raw_json_string raw;
                    if (held.get_raw_json_string().get(raw)) return false;
                    while (token.size() > 2 && is_blank_byte(token.back())) token.remove_suffix(1);
                    if (token.size() >= 2 && token.back() == '"') {
                        fields_[*key] = Value{Value::Kind::string, token.substr(1, token.size() - 2)};
                        continue;
                    }
                    const auto text = texts.text(raw);
                    if (!text) return false;
                    fields_[*key] = Value{Value::Kind::string, *text};
                } else if (type == od::json_type::boolean) {
                    bool flag = false;
                    if (held.get_bool().get(flag)) return false;
                    fields_[*key] = Value{flag ? Value::Kind::boolean_true : Value::Kind::other, {}};
                } else {
                    fields_[*key] = Value{Value::Kind::other, {}};
                    if (!skip(held, 3)) return false;
                }
            }
            element(true);
        }
        return true;
    }

    // Walks a value no rule reads, checking every part of it; `depth`: the
    // arrays and objects around it.
    bool skip(simdjson::ondemand::value value, std::size_t depth) {
        namespace od = simdjson::ondemand;
        od::json_type type{};
        if (value.type().get(type)) return false;
        switch (type) {
            case od::json_type::string: {
                od::raw_json_string raw;
                return !value.get_raw_json_string().get(raw) && (texts_->verbatim || texts_->text(raw));
            }
            case od::json_type::number: {
                double number = 0;
                return !value.get_double().get(number);
            }
            case od::json_type::boolean: {
                bool flag = false;
                return !value.get_bool().get(flag);
            }
            case od::json_type::null: {
                bool null = false;
                return !value.is_null().get(null) && null;
            }
            case od::json_type::array: {
                od::array array;
                if (depth + 1 > base::kMaxJsonDepth || value.get_array().get(array)) return false;
                for (auto entry : array) {
                    od::value child;
                    if (entry.get(child) || !skip(child, depth + 1)) return false;
                }
                return true;
            }
            case od::json_type::object: {
                od::object object;
                if (depth + 1 > base::kMaxJsonDepth || value.get_object().get(object)) return false;
                for (auto entry : object) {
                    od::field field;
                    if (std::move(entry).get(field) || !(texts_->verbatim || texts_->text(field.key())) ||
                        !skip(field.value(), depth + 1))
                        return false;
                }
                return true;
            }
        }
        return false;
    }

    // The same, told from a key's raw bytes (just after its opening quote)
    // when they are one of the names and its closing quote; none for any
    // other key, an escaped name included. The text is padded, so a name
    // longer than the key is compared inside it, and 16 bytes can be read.
    std::optional<std::size_t> raw_field_index(const char* raw) const {
        // The name and its quote against two 8-byte words under a mask:
        // a memcmp call per member was a twentieth of a read.
        const auto is = [raw]<std::size_t N>(const char (&name)[N]) {
            static_assert(N <= 16 && std::endian::native == std::endian::little);
            std::uint64_t want[2] = {0, 0}, mask[2] = {0, 0};
            for (std::size_t i = 0; i < N; ++i) {
                const auto byte = static_cast<unsigned char>(i + 1 < N ? name[i] : '"');
                want[i / 8] |= std::uint64_t{byte} << (8 * (i % 8));
                mask[i / 8] |= std::uint64_t{0xFF} << (8 * (i % 8));
            }
            std::uint64_t word[2];
            std::memcpy(word, raw, sizeof word);
            return (((word[0] ^ want[0]) & mask[0]) | ((word[1] ^ want[1]) & mask[1])) == 0;
        };
        if (section_ == Section::nodes) {
            switch (raw[0]) {
                case 'i': if (is("id")) return kId; break;
                case 'l': if (is("label")) return kLabel; break;
                case 'f': if (is("file_type")) return kFileType; break;
                case 's':
                    if (is("source_file")) return kSourceFile;
                    if (is("source_location")) return kSourceLocation;
                    break;
                case 'c': if (is("community")) return kCommunity; break;
                case '_':
                    if (is("_callable")) return kCallable;
                    if (is("_callable_class")) return kCallableClass;
                    break;
                default: break;
            }
        } else if (section_ == Section::edges) {
            switch (raw[0]) {
                case 's': if (is("source")) return kSource; break;
                case 't': if (is("target")) return kTarget; break;
                case 'r': if (is("relation")) return kRelation; break;
                default: break;
            }
        }
        return std::nullopt;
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
            if (!ids_kept_) {
                seen_.clear();
                seen_.reserve(room(kGraphMaxNodes));
            }
            nodes_.kept.reserve(room(kGraphMaxNodes));
            nodes_.present = true;
            nodes_.is_array = array;
            if (array) section_ = Section::nodes;
        } else if (top_key_ == "edges") {
            edges_.reset();
            ends_.clear();
            pending_ends_ = 0;
            // A read of the counts keeps the edges after all for a call of
            // their ends or degrees that came in time.
            if (wanted_ && wanted_->load()) keep_edges_ = true;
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
        if (section_ == Section::nodes) check_staged();
        if (section_ == Section::edges) resolve_pending();
        section_ = Section::none;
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
            if (!part_hashes_) seen_.prefetch(staged.hash);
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
        if (part_hashes_) {
            part_hashes_->push_back(IdTable::entry_of(node.id, hash));
        } else if (!seen_.insert(node.id, static_cast<std::uint32_t>(nodes_.kept.size() - 1), hash)) {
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
        kept.code = f[kFileType].is_string() && f[kFileType].text.size() == 4 &&
                    std::memcmp(f[kFileType].text.data(), "code", 4) == 0;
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
        if (degrees_) {
            if (f[kRelation].text != "contains") stage_ends(f[kSource].text, f[kTarget].text);
            return;
        }
        if (!keep_edges_) return;
        edges_.kept.push_back({f[kSource].text, f[kTarget].text, f[kRelation].text});
        if (resolve_with_) stage_ends(f[kSource].text, f[kTarget].text);
    }

    // The last edge's ends wait in a small batch, their slots of the ids'
    // table fetched meanwhile (as stage_node does for the nodes).
    void stage_ends(std::string_view source, std::string_view target) {
        auto& staged = pending_[pending_ends_++];
        staged = {source, target, IdTable::hash(source), IdTable::hash(target)};
        resolve_with_->prefetch(staged.source_hash);
        resolve_with_->prefetch(staged.target_hash);
        if (pending_ends_ == pending_.size()) resolve_pending();
    }

    // The staged edges' ends looked up, in their order: kept, or counted.
    void resolve_pending() {
        for (std::size_t i = 0; i < pending_ends_; ++i) {
            const auto& staged = pending_[i];
            const std::uint32_t source = resolve_with_->find(staged.source, staged.source_hash);
            const std::uint32_t target = resolve_with_->find(staged.target, staged.target_hash);
            if (!degrees_ || counts_deferred_) {
                ends_.emplace_back(source, target);
                continue;
            }
            if (source != kNoNode) ++(*degrees_)[source];
            if (target != kNoNode) ++(*degrees_)[target];
        }
        pending_ends_ = 0;
    }


    const bool copy_texts_;
    const bool ids_kept_;
    bool keep_edges_;
    const std::atomic<bool>* wanted_;  // of a read of the counts: ReaderRoom::ends_wanted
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
    Unescaper* texts_ = nullptr;  // of walk()
    std::vector<IdTable::Entry>* part_hashes_ = nullptr;  // of walk_part(): each kept node's id
    const IdTable* resolve_with_ = nullptr;             // of walk_part(): the ids each edge's ends are looked up in
    std::vector<std::uint32_t>* degrees_ = nullptr;     // of walk_part(): each node's count of ends
    bool counts_deferred_ = false;  // of read_plain_edges(): the ends found kept in ends_ until the part proves plain
    struct StagedEnds {
        std::string_view source, target;
        std::size_t source_hash = 0, target_hash = 0;
    };
    std::array<StagedEnds, 16> pending_{};  // the staged edges' ends
    std::size_t pending_ends_ = 0;
    Sections sections_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ends_;  // the room of GraphView::ends
};

// --- a large map read in parts ---
//
// A map's two lists are most of its text. They are cut at element
// boundaries into parts that threads of their own walk as arrays, beside
// the text with the lists emptied (its outline). The cuts are found by
// looking at the bytes, not by parsing, and proved afterwards: when the
// outline and every part are valid JSON, and the outline's top-level
// "nodes" and "edges" (each named once) are the emptied lists, the whole
// text is valid JSON and its lists are the parts' elements in order (a cut
// inside a string or a nested value leaves a part or the outline invalid).
// Anything else (a fault, a broken rule, a duplicated id, a layout not
// found) is left to the one-pass reader, which gives the verdict.

bool is_blank(char c) { return is_blank_byte(c); }

// The place of the first `quoted` (a key with its quotes) followed by a
// colon, and of the value after it.
struct KeyAt {
    std::size_t quote = 0;
    std::size_t value = 0;
};

// The first `word` (of at least 2 bytes) in `text`: sixteen places at a
// time, those whose first two bytes and last one are the word's compared
// whole; memmem, not find (which stops at every '"' of the text), for the
// rest. A key is looked for through megabytes of a map before its threads
// start.
const char* find_word(std::string_view text, std::string_view word) {
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    const std::size_t n = word.size();
#if defined(__SSE2__)
    if (n >= 2) {
        const auto load = [](const char* from) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)); };
        const auto is = [](__m128i bytes, char byte) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(byte)); };
        for (; end - at >= static_cast<std::ptrdiff_t>(n + 15); at += 16) {
            const __m128i may = _mm_and_si128(_mm_and_si128(is(load(at), word[0]), is(load(at + 1), word[1])),
                                              is(load(at + n - 1), word[n - 1]));
            for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(may)); mask; mask &= mask - 1) {
                const char* candidate = at + __builtin_ctz(mask);
                if (std::memcmp(candidate, word.data(), n) == 0) return candidate;
            }
        }
    }
#endif
    return static_cast<const char*>(memmem(at, static_cast<std::size_t>(end - at), word.data(), n));
}

std::optional<KeyAt> first_key(std::string_view text, std::string_view quoted) {
    const char* found = find_word(text, quoted);
    if (!found) return std::nullopt;
    const std::size_t at = static_cast<std::size_t>(found - text.data());
    std::size_t p = at + quoted.size();
    while (p < text.size() && is_blank(text[p])) ++p;
    if (p >= text.size() || text[p] != ':') return std::nullopt;
    ++p;
    while (p < text.size() && is_blank(text[p])) ++p;
    if (p >= text.size()) return std::nullopt;
    return KeyAt{at, p};
}

// A list: the places of its '[' and its ']'.
struct ListAt {
    std::size_t open = 0;
    std::size_t close = 0;
};

// The two lists as the text seems to lay them out: each opens after its key
// and closes just before the comma of the next of the three keys, or before
// the top-level object's end.
std::optional<std::array<ListAt, 2>> lists_at(std::string_view text) {
    const auto nodes = first_key(text, "\"nodes\"");
    const auto edges = first_key(text, "\"edges\"");
    if (!nodes || !edges || text[nodes->value] != '[' || text[edges->value] != '[') return std::nullopt;
    const auto files = first_key(text, "\"extracted_sources\"");
    const auto close_of = [&](const KeyAt& key) -> std::optional<std::size_t> {
        std::size_t next = text.size();
        for (const auto& other : {nodes, edges, files})
            if (other && other->quote > key.value && other->quote < next) next = other->quote;
        std::size_t p = next;
        const auto back_over_blanks = [&] {
            while (p > key.value && is_blank(text[p - 1])) --p;
        };
        back_over_blanks();
        if (p <= key.value || text[p - 1] != (next == text.size() ? '}' : ',')) return std::nullopt;
        --p;
        back_over_blanks();
        if (p <= key.value || text[p - 1] != ']') return std::nullopt;
        return p - 1;
    };
    const auto nodes_close = close_of(*nodes);
    const auto edges_close = close_of(*edges);
    if (!nodes_close || !edges_close) return std::nullopt;
    std::array<ListAt, 2> lists{ListAt{nodes->value, *nodes_close}, ListAt{edges->value, *edges_close}};
    // Apart, not one inside the other.
    const auto& [first, second] = lists[0].open < lists[1].open ? std::pair{lists[0], lists[1]}
                                                               : std::pair{lists[1], lists[0]};
    if (first.close >= second.open) return std::nullopt;
    return lists;
}

// The comma between two elements (a '}', a comma, a '{', blanks between)
// first found from `from` before `end`; none when there is none.
std::optional<std::size_t> cut_from(std::string_view text, std::size_t from, std::size_t end) {
    for (std::size_t p = from; p < end; ++p) {
        if (text[p] != '}') continue;
        std::size_t q = p + 1;
        while (q < end && is_blank(text[q])) ++q;
        if (q >= end || text[q] != ',') continue;
        std::size_t r = q + 1;
        while (r < end && is_blank(text[r])) ++r;
        if (r < end && text[r] == '{') return q;
    }
    return std::nullopt;
}

// One part: the bytes from `open` to `close`, which hold '[' and ']' while
// it is read (the list's own, or commas between elements).
struct Part {
    Section section = Section::none;
    std::size_t place = 0;  // in its list
    std::size_t open = 0;
    std::size_t close = 0;
    std::optional<GraphView> kept;  // its elements, when valid
    bool plain = false;             // read by read_plain_part
};

// Threads that read parts at most, and the fewest bytes a part of a map in
// production holds.
constexpr std::size_t kPartThreads = 4;
// The nodes' list is read in two rounds of as many parts as there are
// threads, the edges' list (about three times as long, and whose parts
// look up their ends) in eight parts a thread, most often in one round, so
// that a round keeps every thread busy until its end, a thread that the
// system holds back included.
constexpr std::size_t kNodeParts = 2 * kPartThreads;
constexpr std::size_t kEdgeParts = 8 * kPartThreads;
constexpr std::size_t kPartMinBytes = 256 * 1024;
// Parts this short share no thread: the padding simdjson reads past one
// part's end could be the next cut another thread marks.
constexpr std::size_t kPartSharedFrom = 4096;
// The shares of the nodes whose degrees the join sums.
constexpr std::size_t kDegreeShares = 8;

// `ids`: every node's, for an edges' part whose ends are looked up.
// `degrees`: the ends are counted per node there (the reading thread's
// counts, sized for every node) instead of kept.
// The part's ends hold '[' and ']' (see read_in_parts).
void read_part(char* text, std::size_t room_after, Part& part, ReaderRoom& room, EdgeEnds ends, const IdTable* ids,
               std::vector<std::uint32_t>* degrees = nullptr) {
    const std::size_t size = part.close - part.open + 1;
    const simdjson::padded_string_view doc_text(text + part.open, size, room_after - part.open);
    simdjson::ondemand::document doc;
    if (room.parser.iterate(doc_text).get(doc)) return;
    MapReader reader(false, room, ends);
    Unescaper texts(room.parser, room, size);
    texts.verbatim = std::memchr(text + part.open, '\\', size) == nullptr;
    if (reader.walk_part(doc, size, texts, part.section, room.hashes, ids, degrees))
        part.kept = reader.part_verdict();
}

// The same for a part of the edges' list whose elements plain_edges
// accepts, with its ends as they are (the list's brackets or the commas
// around it), so that it is read beside its neighbours; `part.plain`
// tells whether it was (else it is left to read_part).
void read_plain_part(const char* text, Part& part, ReaderRoom& room, EdgeEnds ends, const IdTable* ids,
                     std::vector<std::uint32_t>* degrees) {
    MapReader reader(false, room, ends);
    const char* first = text + part.open + 1;
    const char* end = text + part.close;
    part.plain = part.section == Section::nodes ? reader.read_plain_nodes(first, end, room.hashes)
                                                : reader.read_plain_edges(first, end, room.hashes, ids, degrees);
    if (part.plain) part.kept = reader.part_verdict();
    else reader.hand_back(room);
}

// The map of a large text read in parts, none when it is left to the
// one-pass reader. `text` is writable and followed by its padding.
std::optional<GraphView> read_in_parts(char* text, std::size_t size, ReaderRoom& room, EdgeEnds ends) {
    const std::string_view whole(text, size);
    const auto lists = lists_at(whole);
    if (!lists) return std::nullopt;

    // The outline: the text with both lists emptied, "[]" left in place.
    const auto [first, second] = (*lists)[0].open < (*lists)[1].open ? std::pair{(*lists)[0], (*lists)[1]}
                                                                      : std::pair{(*lists)[1], (*lists)[0]};
    std::string outline;
    outline.reserve(size - (first.close - first.open) - (second.close - second.open));
    outline.append(whole.substr(0, first.open + 1));
    outline.append(whole.substr(first.close, second.open + 1 - first.close));
    outline.append(whole.substr(second.close));
    room.outline = simdjson::padded_string(outline);
    const std::size_t first_at = first.open, second_at = first.open + 1 + (second.open - first.close);
    // The lists of the last read, their elements as they were: the join
    // writes over them, so that a map read again costs no filling of new
    // ones (the outline's lists are empty).
    GraphView joined = std::move(room.lists);
    room.lists = GraphView{};
    GraphView view;
    {
        simdjson::ondemand::document doc;
        const auto refused = [&] {
            give_back(room, std::move(joined));
            return std::nullopt;
        };
        if (room.parser.iterate(room.outline).get(doc)) return refused();
        MapReader reader(false, room, ends, /*ids_kept=*/true);
        Unescaper texts(room.parser, room, room.outline.size());
        if (!reader.walk(doc, texts)) return refused();
        const auto& sections = reader.sections();
        const char* base = room.outline.data();
        const bool nodes_first = (*lists)[0].open < (*lists)[1].open;
        if (sections.nodes_keys != 1 || sections.edges_keys != 1 ||
            sections.nodes != base + (nodes_first ? first_at : second_at) ||
            sections.edges != base + (nodes_first ? second_at : first_at))
            return refused();
        auto outlined = reader.verdict(true);
        if (!outlined) return refused();
        view = std::move(*outlined);
    }

    // The parts: each list cut at element boundaries near equal shares.
    const std::size_t fewest_bytes = room.parts_from < ReaderRoom::kPartsFrom ? 1 : kPartMinBytes;
    std::vector<Part> parts;
    for (std::size_t l = 0; l < 2; ++l) {
        const ListAt list = (*lists)[l];
        const Section section = l == 0 ? Section::nodes : Section::edges;
        const std::size_t count = std::clamp<std::size_t>((list.close - list.open) / fewest_bytes, 1,
                                                          l == 0 ? kNodeParts : kEdgeParts);
        std::size_t open = list.open;
        for (std::size_t i = 1; i < count; ++i) {
            const std::size_t aim = list.open + (list.close - list.open) * i / count;
            const auto cut = cut_from(whole, std::max(aim, open + 1), list.close);
            if (!cut) break;
            parts.push_back({section, i - 1, open, *cut, std::nullopt});
            open = *cut;
        }
        parts.push_back({section, parts.empty() || parts.back().section != section ? 0 : parts.back().place + 1,
                         open, list.close, std::nullopt});
    }
    while (room.parts.size() < parts.size()) room.parts.push_back(std::make_unique<ReaderRoom>());

    // The nodes' parts, then the edges': first all at once those whose
    // elements plain_nodes or plain_edges reads (with their ends as they
    // are), then the others walked in two rounds so that neighbours (which
    // share the byte between them) are never walked at once, each part's
    // ends set to '[' and ']' for its round. Between the nodes and the
    // edges the ids are entered, each at its place in the map's order, so
    // that a duplicate is found (and left to the one-pass reader), and the
    // edges' parts look their ends up as they read them.
    std::size_t shortest = SIZE_MAX;
    for (const auto& part : parts) shortest = std::min(shortest, part.close - part.open);
    const std::size_t room_after = size + simdjson::SIMDJSON_PADDING;
    // The nodes' plain round and their two others, the ids', the edges'
    // plain round and their two others, and the join after them.
    constexpr std::size_t kRounds = 7;
    constexpr std::size_t kIdsRound = 3;
    const auto plain_round = [](std::size_t round) { return round == 0 || round == kIdsRound + 1; };
    std::array<std::vector<std::size_t>, kRounds> todo;
    for (std::size_t i = 0; i < parts.size(); ++i)
        todo[parts[i].section == Section::edges ? kIdsRound + 1 : 0].push_back(i);
    const auto mark_ends = [&](std::size_t round) {
        if (plain_round(round)) return;
        for (const std::size_t i : todo[round]) {
            text[parts[i].open] = '[';
            text[parts[i].close] = ']';
        }
    };
    std::atomic<bool> failed{false};  // a part or the ids refused: the edges are not read
    std::size_t nodes = 0;
    // The ids: counted and their table made ready on one thread, then
    // entered by a thread for each quarter of the table, each node at its
    // place in the map's order; a quarter that fills up sends them all to
    // one thread, as a table that grows takes them.
    const auto count_nodes = [&] {
        for (const auto& part : parts)
            if (part.section == Section::nodes) {
                if (!part.kept) {
                    failed = true;
                    return;
                }
                nodes += part.kept->nodes.size();
            }
        if (nodes > kGraphMaxNodes) failed = true;
        else room.ids.reserve_empty(nodes);
    };
    std::atomic<bool> quarter_full{false};
    const auto enter_ids = [&](std::size_t shard) {
        room.ids.clear_shard(shard);
        std::uint32_t n = 0;
        for (std::size_t i = 0; i < parts.size() && !failed && !quarter_full; ++i) {
            if (parts[i].section != Section::nodes) continue;
            const auto& hashes = room.parts[i]->hashes;
            const auto& kept = parts[i].kept->nodes;
            // The slots of the quarter's ids further on fetched meanwhile
            // (about a quarter of the ids are this thread's).
            constexpr std::size_t kAhead = 64;
            for (std::size_t k = 0; k < kept.size(); ++k, ++n) {
                if (k + kAhead < kept.size() && IdTable::shard_of(hashes[k + kAhead].hash) == shard)
                    room.ids.prefetch(hashes[k + kAhead].hash);
                if (IdTable::shard_of(hashes[k].hash) != shard) continue;
                const auto entered = room.ids.enter(hashes[k], n);
                if (entered == IdTable::Entered::duplicate) failed = true;
                if (entered == IdTable::Entered::full) quarter_full = true;
                if (entered != IdTable::Entered::yes) break;
            }
        }
    };
    const auto enter_ids_alone = [&] {
        room.ids.clear();
        room.ids.reserve(nodes);
        std::uint32_t n = 0;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (parts[i].section != Section::nodes) continue;
            const auto& hashes = room.parts[i]->hashes;
            const auto& kept = parts[i].kept->nodes;
            constexpr std::size_t kAhead = 16;
            for (std::size_t k = 0; k < kept.size(); ++k, ++n) {
                if (k + kAhead < kept.size()) room.ids.prefetch(hashes[k + kAhead].hash);
                if (!room.ids.insert(kept[k].id, n, hashes[k].hash)) {
                    failed = true;
                    return;
                }
            }
        }
    };
    // Decided when the edges' rounds begin (see ReaderRoom::ends_wanted):
    // the ends looked up, and whether they are counted per node.
    const IdTable* resolve_in = ends == EdgeEnds::resolved || ends == EdgeEnds::degrees ? &room.ids : nullptr;
    bool tally = ends == EdgeEnds::degrees;
    // The join: each part's place in the lists, which are sized once every
    // part is read.
    std::vector<std::pair<std::size_t, std::size_t>> places(parts.size());  // of its first node and edge
    std::size_t edges = 0, edge_count = 0;
    const auto size_lists = [&] {
        for (std::size_t i = 0; i < parts.size() && !failed; ++i) {
            if (!parts[i].kept) {
                failed = true;
                break;
            }
            places[i] = {i ? places[i - 1].first + parts[i - 1].kept->nodes.size() : 0, edges};
            edges += parts[i].kept->edges.size();
            edge_count += parts[i].kept->edge_count;
        }
        if (failed || edge_count > kGraphMaxEdges) {
            failed = true;
            return;
        }
        // Shrinking or growing by what this map has more than the last one.
        joined.nodes.resize(nodes);
        joined.edges.resize(edges);
        joined.ends.resize(resolve_in && !tally ? edges : 0);
        joined.degrees.resize(tally ? nodes : 0);
    };
    std::size_t round = 0;  // of the threads' work; moved on by the barrier alone
    const auto next_round = [&]() noexcept {
        ++round;
        if (round == kIdsRound && !failed) count_nodes();
        if (round == kIdsRound + 1) {
            if (quarter_full && !failed) enter_ids_alone();
            const bool wanted = room.ends_wanted && room.ends_wanted->load();
            if (ends == EdgeEnds::left_out && wanted) resolve_in = &room.ids;
            if (ends == EdgeEnds::counted && wanted) {
                resolve_in = &room.ids;
                tally = true;
            }
        }
        if (plain_round(round - 1))
            for (const std::size_t i : todo[round - 1]) {
                if (!parts[i].plain) todo[round + parts[i].place % 2].push_back(i);
                else if (!parts[i].kept) failed = true;
            }
        if (round < kRounds && !failed) mark_ends(round);
        if (round == kRounds && !failed) size_lists();
    };
    mark_ends(0);
    std::array<std::atomic<std::size_t>, kRounds> next{};
    std::size_t widest = 0;
    for (const auto& list : todo) widest = std::max(widest, list.size());
    const std::size_t threads =
        shortest < kPartSharedFrom
            ? 1
            : std::max<std::size_t>(
                  1, std::min<std::size_t>({kPartThreads, widest, std::thread::hardware_concurrency()}));
    // The same threads read every round, then copy the parts' lists into
    // their places; the next round's ends are marked once every thread is
    // done with the last.
    std::barrier between(static_cast<std::ptrdiff_t>(threads), next_round);
    std::atomic<std::size_t> next_copy{0};
    // Each thread counts the degrees of the edges it reads into counts of
    // its own, made once and kept in its caches from part to part.
    if (room.degrees_by_thread.size() < threads) room.degrees_by_thread.resize(threads);
    const auto work = [&](std::size_t thread) {
        std::vector<std::uint32_t>& counts = room.degrees_by_thread[thread];
        for (std::size_t r = 0; r < kRounds; ++r) {
            if (r == kIdsRound + 1 && tally && !failed) counts.assign(nodes, 0);
            if (r == kIdsRound) {
                for (std::size_t t; !failed && (t = next[r].fetch_add(1)) < IdTable::kShards;) enter_ids(t);
            } else if (plain_round(r) && !failed) {
                for (std::size_t t; (t = next[r].fetch_add(1)) < todo[r].size();)
                    read_plain_part(text, parts[todo[r][t]], *room.parts[todo[r][t]], ends,
                                    r < kIdsRound ? nullptr : resolve_in, r > kIdsRound && tally ? &counts : nullptr);
            } else if (!failed) {
                for (std::size_t t; (t = next[r].fetch_add(1)) < todo[r].size();)
                    read_part(text, room_after, parts[todo[r][t]], *room.parts[todo[r][t]], ends,
                              r < kIdsRound ? nullptr : resolve_in,
                              r > kIdsRound && tally ? &counts : nullptr);
            }
            between.arrive_and_wait();
        }
        if (failed) return;
        // The parts' copies, then (for counted ends) the nodes' degrees
        // summed over the edges' parts, a share of the nodes each.
        const std::size_t sums = tally ? kDegreeShares : 0;
        for (std::size_t i; (i = next_copy.fetch_add(1)) < parts.size() + sums;) {
            if (i >= parts.size()) {
                const std::size_t share = i - parts.size();
                std::uint32_t* sum = joined.degrees.data();
                const std::size_t from = nodes * share / sums, to = nodes * (share + 1) / sums;
                std::fill(sum + from, sum + to, 0);
                for (std::size_t t = 0; t < threads; ++t) {
                    const std::uint32_t* counted = room.degrees_by_thread[t].data();
                    for (std::size_t n = from; n < to; ++n) sum[n] += counted[n];
                }
                continue;
            }
            const GraphView& kept = *parts[i].kept;
            const auto [node_at, edge_at] = places[i];
            std::copy(kept.nodes.begin(), kept.nodes.end(), joined.nodes.begin() + static_cast<std::ptrdiff_t>(node_at));
            std::copy(kept.edges.begin(), kept.edges.end(), joined.edges.begin() + static_cast<std::ptrdiff_t>(edge_at));
            if (resolve_in && !tally)
                std::copy(kept.ends.begin(), kept.ends.end(), joined.ends.begin() + static_cast<std::ptrdiff_t>(edge_at));
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work, t);
        work(0);
    }
    // The commas between parts back in place.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        if (parts[i].section == parts[i + 1].section) text[parts[i].close] = ',';

    for (std::size_t i = 0; i < parts.size(); ++i)
        if (parts[i].kept) give_back(*room.parts[i], std::move(*parts[i].kept));
    if (failed) {
        give_back(room, std::move(joined));
        return std::nullopt;
    }
    view.nodes = std::move(joined.nodes);
    view.edges = std::move(joined.edges);
    view.ends = std::move(joined.ends);
    view.degrees = std::move(joined.degrees);
    view.edge_count = edge_count;
    room.parts_read = parts.size();
    return view;
}

// The same as GRAPH_TOO_BIG, the syntax fault or the first broken rule.
Result<GraphView> read_checked(std::string_view bytes, bool padded, ReaderRoom& room, EdgeEnds ends,
                               bool* parsed_fast) {
    if (bytes.size() > kGraphMaxBytes)
        return std::unexpected(base::AppError("GRAPH_TOO_BIG", "Mapa demasiado grande (máximo 32 MiB)"));
    {
        // A map is read by simdjson's On-Demand reader (hundreds of MB/s). A
        // text it refuses goes to the strict reader below, which accepts a
        // few that it does not (a number out of range, a byte-order mark)
        // and whose words describe the fault; one the walk accepts is JSON
        // to both, and leaves the state the strict reader's events would.
        // A text nested deeper than the limit ends the walk too, and the
        // strict reader names that fault.
        if (!padded) room.padded = simdjson::padded_string(bytes);
        room.parts_read = 0;
        if (bytes.size() >= room.parts_from) {
            // The caller's buffer when padded (see read_map_text).
            char* writable = padded ? const_cast<char*>(bytes.data()) : room.padded.data();
            if (auto view = read_in_parts(writable, bytes.size(), room, ends)) {
                if (parsed_fast) *parsed_fast = true;
                return std::move(*view);
            }
        }
        const simdjson::padded_string_view text =
            padded ? simdjson::padded_string_view(bytes.data(), bytes.size(), bytes.size() + simdjson::SIMDJSON_PADDING)
                   : simdjson::padded_string_view(room.padded);
        simdjson::ondemand::document doc;
        if (!room.parser.iterate(text).get(doc)) {
            MapReader reader(false, room, ends);
            Unescaper texts(room.parser, room, bytes.size());
            if (reader.walk(doc, texts)) {
                if (parsed_fast) *parsed_fast = true;
                return reader.verdict(true);
            }
        }
    }
    // The strict reader would end the text at a NUL byte and take what
    // comes before it for the map; a NUL is never JSON. simdjson refuses
    // one wherever it stands (in a text as an unescaped control character,
    // elsewhere as no token), so only a text it refused is looked through.
    if (base::json_text_holds_nul(bytes))
        return std::unexpected(base::AppError::plain("Mapa JSON inválido: unexpected NUL byte at byte " +
                                                     std::to_string(bytes.find('\0') + 1)));
    MapReader reader(true, room, ends);
    const bool parsed = Json::sax_parse(bytes.begin(), bytes.end(), &reader, nlohmann::detail::input_format_t::json,
                                        /*strict=*/true);
    return reader.verdict(parsed);
}

// Edges a thread of resolve_ends takes at least, and the most threads.
constexpr std::size_t kEndsPerThread = 64 * 1024;
constexpr std::size_t kEndsThreads = 4;

}  // namespace

Result<GraphView> read_map_text(std::string_view bytes, bool padded, ReaderRoom& room, EdgeEnds ends,
                                bool* parsed_fast) {
    auto view = TRY(read_checked(bytes, padded, room, ends, parsed_fast));
    if (ends == EdgeEnds::resolved && view.ends.size() != view.edges.size()) resolve_ends(room, view);
    if (ends == EdgeEnds::degrees) count_degrees(room, view);
    return view;
}

void count_degrees(const ReaderRoom& room, GraphView& view) {
    if (view.degrees.size() == view.nodes.size() && view.edges.empty()) return;  // counted as the edges were read
    if (view.ends.size() != view.edges.size()) resolve_ends(room, view);
    view.degrees.assign(view.nodes.size(), 0);
    for (std::size_t e = 0; e < view.edges.size(); ++e) {
        if (view.edges[e].relation == "contains") continue;
        const auto [source, target] = view.ends[e];
        if (source != kNoNode) ++view.degrees[source];
        if (target != kNoNode) ++view.degrees[target];
    }
}

void resolve_ends(const ReaderRoom& room, GraphView& view) {
    view.ends.resize(view.edges.size());
    const auto part = [&](std::size_t from, std::size_t to) {
        const auto* edges = view.edges.data() + from;
        auto* ends = view.ends.data() + from;
        room.ids.find_all(
            2 * (to - from), [&](std::size_t i) { return i % 2 ? edges[i / 2].target : edges[i / 2].source; },
            [&](std::size_t i, std::uint32_t node) { (i % 2 ? ends[i / 2].second : ends[i / 2].first) = node; });
    };
    const std::size_t count = view.edges.size();
    const std::size_t threads = std::max<std::size_t>(
        1, std::min<std::size_t>({kEndsThreads, count / kEndsPerThread, std::thread::hardware_concurrency()}));
    {
        std::vector<std::jthread> helpers;
        for (std::size_t t = 1; t < threads; ++t)
            helpers.emplace_back([&, t] { part(count * t / threads, count * (t + 1) / threads); });
        part(0, count / threads);
    }
}

void give_back(ReaderRoom& room, GraphView&& view) { room.lists = std::move(view); }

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
