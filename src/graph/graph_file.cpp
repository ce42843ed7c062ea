#include "graph/graph_file.h"

#include <array>
#include <functional>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "base/json_limits.h"
#include "base/utf8.h"
#include "core/run_step.h"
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
    // "[json.exception.parse_error.101] parse error at …": the bracket is the
    // library's name for the fault, not part of its description.
    if (description.starts_with("[json.exception.")) {
        if (auto end = description.find("] "); end != std::string_view::npos) description.remove_prefix(end + 2);
    }
    return base::utf8_lossy(core::truncate_ellipsis(description, kFaultMaxChars));
}

// What a member of interest held, as far as the rules look at it.
struct Value {
    enum class Kind : std::uint8_t { absent, string, boolean_true, other };
    Kind kind = Kind::absent;
    std::string text;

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

// Reads the map in one pass without building a JSON tree: the elements of
// "nodes" and "edges" are checked as they end and kept in their compact
// form; everything else is only walked (and counted against the depth
// limit). The first failing node and the first failing edge of the array
// that counts (the last one of its key) are noted; the rules are weighed in
// their order once the whole text has proved to be JSON.
class MapReader {
public:
    MapReader() = default;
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

    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        fault_ = fault_text(e.what());
        return false;
    }

    // --- the verdict ---
    Result<GraphDocument> verdict(bool parsed) {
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
        GraphDocument document;
        document.nodes = std::move(nodes_.kept);
        document.edges = std::move(edges_.kept);
        document.files = files_.is_array ? files_.count : 0;
        document.files_listed = files_.is_array;
        return document;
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
            if (text) field.text.assign(*text);
            else field.text.clear();
        }
        return true;
    }

    bool open(bool object) {
        if (depth_ == 0) {
            top_object_ = object;
        } else if (depth_ == 1 && top_object_) {
            begin_section(!object);
        } else if (depth_ == 2 && section_ != Section::none) {
            if (object) {
                in_element_ = true;
                element_key_.reset();
                for (auto& field : fields_) {
                    field.kind = Value::Kind::absent;
                    field.text.clear();
                }
            } else {
                element(false);
            }
        } else if (depth_ == 3 && in_element_ && element_key_) {
            fields_[*element_key_].kind = Value::Kind::other;
            fields_[*element_key_].text.clear();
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
            section_ = Section::none;
        }
        return true;
    }

    std::optional<std::size_t> field_index(std::string_view key) const {
        if (section_ == Section::nodes) {
            for (std::size_t i = 0; i < kNodeKeys.size(); ++i)
                if (key == kNodeKeys[i]) return i;
        } else if (section_ == Section::edges) {
            for (std::size_t i = 0; i < kEdgeKeys.size(); ++i)
                if (key == kEdgeKeys[i]) return i;
        }
        return std::nullopt;
    }

    // The value of a top-level member starts; an array of one of the three
    // keys is walked element by element.
    void begin_section(bool array) {
        section_ = Section::none;
        if (top_key_ == "nodes") {
            nodes_ = {};
            seen_.clear();
            nodes_.present = true;
            nodes_.is_array = array;
            if (array) section_ = Section::nodes;
        } else if (top_key_ == "edges") {
            edges_ = {};
            edges_.present = true;
            edges_.is_array = array;
            if (array) section_ = Section::edges;
        } else if (top_key_ == "extracted_sources") {
            files_ = {};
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
            if (++nodes_.count <= kGraphMaxNodes && !nodes_.failure) check_node(object);
        } else if (section_ == Section::edges) {
            if (++edges_.count <= kGraphMaxEdges && !edges_.failure) check_edge(object);
        }
    }

    void check_node(bool object) {
        auto& f = fields_;
        if (!object || !f[kId].is_string() || f[kId].text.empty()) {
            nodes_.failure = base::AppError("GRAPH_NODE_ID_INVALID", "Nodo sin id válido");
            return;
        }
        for (auto key : {kId, kLabel, kSourceFile, kSourceLocation, kCommunity})
            if (f[key].too_long()) {
                nodes_.failure = too_complex();
                return;
            }
        GraphDocument::Node node;
        node.id = std::move(f[kId].text);
        nodes_.kept.push_back(std::move(node));
        if (!seen_.insert(nodes_.kept.size() - 1).second) {
            nodes_.kept.pop_back();
            nodes_.failure = base::AppError("GRAPH_NODE_IDS_DUPLICATED", "Mapa con ids de nodo duplicados");
            return;
        }
        if (!f[kLabel].is_string()) {
            nodes_.failure = base::AppError("GRAPH_NODE_LABEL_INVALID", "Nodo sin etiqueta válida");
            return;
        }
        auto& kept = nodes_.kept.back();
        kept.label = std::move(f[kLabel].text);
        if (f[kSourceFile].is_string()) kept.source_file = std::move(f[kSourceFile].text);
        if (f[kSourceLocation].is_string()) kept.source_location = std::move(f[kSourceLocation].text);
        kept.code = f[kFileType].is_string() && f[kFileType].text == "code";
        kept.callable_class = f[kCallableClass].kind == Value::Kind::boolean_true;
        kept.callable = f[kCallable].kind == Value::Kind::boolean_true;
    }

    void check_edge(bool object) {
        auto& f = fields_;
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
        edges_.kept.push_back({std::move(f[kSource].text), std::move(f[kTarget].text), std::move(f[kRelation].text)});
    }

    // The ids met so far, as positions in nodes_.kept (compared by id).
    struct IdHash {
        const std::vector<GraphDocument::Node>* nodes;
        std::size_t operator()(std::size_t i) const { return std::hash<std::string_view>{}((*nodes)[i].id); }
    };
    struct IdEqual {
        const std::vector<GraphDocument::Node>* nodes;
        bool operator()(std::size_t a, std::size_t b) const { return (*nodes)[a].id == (*nodes)[b].id; }
    };

    std::size_t depth_ = 0;
    bool too_deep_ = false;
    std::optional<std::string> fault_;
    bool top_object_ = false;
    std::string top_key_;
    Section section_ = Section::none;
    bool in_element_ = false;
    std::optional<std::size_t> element_key_;
    std::array<Value, kNodeKeys.size()> fields_{};
    SectionState<GraphDocument::Node> nodes_;
    SectionState<GraphDocument::Edge> edges_;
    SectionState<char> files_;
    std::unordered_set<std::size_t, IdHash, IdEqual> seen_{0, IdHash{&nodes_.kept}, IdEqual{&nodes_.kept}};
};

// The events of a parsed document, in its order, as the strict reader gives
// them; false once the reader stops (too deep).
bool walk(MapReader& reader, simdjson::dom::element element) {
    using Type = simdjson::dom::element_type;
    switch (element.type()) {
        case Type::ARRAY: {
            if (!reader.start_array(0)) return false;
            for (const auto child : simdjson::dom::array(element))
                if (!walk(reader, child)) return false;
            return reader.end_array();
        }
        case Type::OBJECT: {
            if (!reader.start_object(0)) return false;
            for (const auto field : simdjson::dom::object(element)) {
                reader.name(field.key);
                if (!walk(reader, field.value)) return false;
            }
            return reader.end_object();
        }
        case Type::STRING: return reader.text(std::string_view(element));
        case Type::BOOL: return reader.boolean(bool(element));
        case Type::NULL_VALUE: return reader.null();
        default: return reader.number();
    }
}

// `bytes` followed by at least simdjson::SIMDJSON_PADDING readable bytes
// when `padded`, so the fast reader need not copy them first.
Result<GraphDocument> validate(std::string_view bytes, bool padded) {
    if (bytes.size() > kGraphMaxBytes)
        return std::unexpected(base::AppError("GRAPH_TOO_BIG", "Mapa demasiado grande (máximo 32 MiB)"));
    {
        // A large map is read by simdjson (hundreds of MB/s). A text it
        // refuses goes to the strict reader below, which accepts a few that
        // it does not (a number out of range, a byte-order mark) and whose
        // words describe the fault; one simdjson accepts is JSON to both,
        // and walking it gives the strict reader's events in the same order.
        simdjson::dom::parser parser;
        const auto root = parser.parse(bytes.data(), bytes.size(), !padded);
        if (!root.error()) {
            MapReader reader;
            const bool walked = walk(reader, root.value_unsafe());
            return reader.verdict(walked);
        }
    }
    MapReader reader;
    const bool parsed = Json::sax_parse(bytes.begin(), bytes.end(), &reader, nlohmann::detail::input_format_t::json,
                                        /*strict=*/true);
    return reader.verdict(parsed);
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

std::optional<GraphDocument> read_graph_json(const std::filesystem::path& path) {
    std::string bytes;
    {
        auto opened = open_graph_json(path);
        if (!opened) return std::nullopt;
        const auto info = platform::node_info(opened->file);
        if (!info) return std::nullopt;
        if (!core::read_capped_into(opened->file, kGraphMaxBytes, bytes,
                                    {.size = info->size, .spare = simdjson::SIMDJSON_PADDING}))
            return std::nullopt;
    }
    auto document = validate(bytes, bytes.capacity() - bytes.size() >= simdjson::SIMDJSON_PADDING);
    if (!document) return std::nullopt;
    return std::move(*document);
}

Result<GraphDocument> validate_graph_json(std::string_view bytes) { return validate(bytes, false); }

}  // namespace savrun::graph
