#include "graph/graph_model.h"

#include <cstdint>
#include <system_error>
#include <tuple>
#include <utility>

#include "base/text.h"
#include "base/utf8.h"
#include "platform/memory.h"

namespace savrun::graph {

namespace {

constexpr std::size_t kDisplayChars = 300;

bool ends_with(std::string_view text, std::string_view tail) { return text.ends_with(tail); }

// The module of a normalised file, a view into it (or the fixed root text).
std::string_view module_view(std::string_view file) {
    const auto first = file.find('/');
    if (first == std::string_view::npos) return "(raíz)";
    const auto second = file.find('/', first + 1);
    if (second == std::string_view::npos) return file.substr(0, first);
    return file.substr(0, second);
}

}  // namespace

namespace {

template <class Node>
std::string_view kind_of(const Node& node) {
    if (!node.code) return "other";
    const std::string_view file = node.source_file ? std::string_view(*node.source_file) : std::string_view();
    const std::string_view label = node.label;
    const std::string lower = base::unicode_lower(file);
    if (lower.find(".test.") != std::string::npos || lower.find(".spec.") != std::string::npos ||
        lower.find("__tests__") != std::string::npos || lower.starts_with("tests/") ||
        lower.find("/tests/") != std::string::npos)
        return "test";
    if (node.callable_class) return "class";
    if (node.callable) return "fn";
    if (label.size() >= 2 && ends_with(label, "()")) return "fn";
    const auto slash = file.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? file : file.substr(slash + 1);
    if (label == last || label == file) return "file";
    if (ends_with(file, label) && label.find('.') != std::string_view::npos) return "file";
    return "other";
}

// An edge's ends as node numbers (kNone: not both are nodes) and its
// relation's number.
constexpr std::uint32_t kNone = UINT32_MAX;
struct Ends {
    std::uint32_t source = kNone;
    std::uint32_t target = kNone;
    std::uint32_t relation = 0;
};

}  // namespace

std::string_view node_kind(const GraphDocument::Node& node) { return kind_of(node); }
std::string_view node_kind(const GraphView::Node& node) { return kind_of(node); }

std::string module_of(std::string_view file) { return std::string(module_view(file)); }

std::string clip_display_text(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    for (std::size_t count = 0; pos < text.size() && count < kDisplayChars; ++count) {
        char32_t c = base::utf8_next(text, pos).value_or(base::kReplacementChar);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = U' ';
        base::append_utf8(out, c);
    }
    return out;
}

template <class Map>
std::shared_ptr<const GraphModel> build_model(const Map& document) {
    auto model = std::make_shared<GraphModel>();
    // Every text of the nodes in one block, sized before it is filled so
    // that the views into it stay put.
    std::size_t text_bytes = 0;
    for (const auto& source : document.nodes) {
        text_bytes += source.id.size() + (std::string_view(source.label) == source.id ? 0 : source.label.size());
        if (source.source_file) text_bytes += source.source_file->size();
        if (source.source_location) text_bytes += source.source_location->size();
    }
    model->node_text.reserve(text_bytes);
    const auto keep = [&](std::string_view text) {
        const std::size_t at = model->node_text.size();
        model->node_text.insert(model->node_text.end(), text.begin(), text.end());
        return std::string_view(model->node_text.data() + at, text.size());
    };
    model->nodes.reserve(document.nodes.size());
    model->index.reserve(document.nodes.size());
    for (const auto& source : document.nodes) {
        GraphNode node;
        node.id = keep(source.id);
        const std::string_view label = source.label;
        node.label = label == node.id ? node.id : keep(label);
        if (source.source_file) {
            const std::size_t at = model->node_text.size();
            node.file = keep(*source.source_file);
            for (std::size_t i = at; i < model->node_text.size(); ++i)
                if (model->node_text[i] == '\\') model->node_text[i] = '/';
        }
        node.module = module_view(node.file);
        if (source.source_location) node.location = keep(*source.source_location);
        node.kind = kind_of(source);
        model->index.emplace(node.id, static_cast<std::uint32_t>(model->nodes.size()));
        model->nodes.push_back(node);
    }
    // Ends resolved once, relations interned; the lists counted, then
    // filled in the edges' order.
    std::vector<Ends> ends(document.edges.size());
    std::vector<std::uint32_t> starts(model->nodes.size() + 1, 0);
    std::unordered_map<std::string_view, std::uint32_t> relation_ids;
    std::vector<std::string_view> relations;
    std::size_t relation_bytes = 0;
    for (std::size_t e = 0; e < document.edges.size(); ++e) {
        std::uint32_t source = kNone;
        std::uint32_t target = kNone;
        if constexpr (requires { document.ends; }) {
            // The ends already resolved to node positions.
            std::tie(source, target) = document.ends[e];
        } else {
            const auto s = model->index.find(document.edges[e].source);
            const auto t = model->index.find(document.edges[e].target);
            if (s != model->index.end()) source = s->second;
            if (t != model->index.end()) target = t->second;
        }
        if (source == kNone || target == kNone) continue;
        const std::string_view relation = document.edges[e].relation;
        const auto [id, added] = relation_ids.try_emplace(relation, static_cast<std::uint32_t>(relations.size()));
        if (added) {
            relations.push_back(relation);
            relation_bytes += relation.size();
        }
        ends[e] = {source, target, id->second};
        ++starts[source + 1];
        ++starts[target + 1];
        ++model->edges;
    }
    model->relation_text.reserve(relation_bytes);
    std::vector<std::string_view> kept_relations;
    kept_relations.reserve(relations.size());
    for (const std::string_view relation : relations) {
        const std::size_t at = model->relation_text.size();
        model->relation_text.insert(model->relation_text.end(), relation.begin(), relation.end());
        kept_relations.emplace_back(model->relation_text.data() + at, relation.size());
    }
    for (std::size_t n = 1; n < starts.size(); ++n) starts[n] += starts[n - 1];
    std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
    auto& links = model->links.links_;
    links.resize(starts.back());
    for (const Ends& end : ends) {
        if (end.source == kNone) continue;
        const std::string_view relation = kept_relations[end.relation];
        links[next[end.source]++] = {relation, end.target, true};
        links[next[end.target]++] = {relation, end.source, false};
    }
    model->links.starts_ = std::move(starts);
    model->files = document.files;
    return model;
}

std::shared_ptr<const GraphModel> build_graph_model(const GraphDocument& document) { return build_model(document); }
std::shared_ptr<const GraphModel> build_graph_model(const GraphView& map) { return build_model(map); }

nlohmann::ordered_json node_summary(const GraphModel& model, std::size_t n) {
    const GraphNode& node = model.nodes.at(n);
    std::uint64_t degree = 0;
    for (const auto& link : model.links.at(n))
        if (link.relation != "contains") ++degree;
    nlohmann::ordered_json out;
    out["id"] = node.id;
    out["label"] = clip_display_text(node.label);
    out["kind"] = node.kind;
    out["cluster"] = clip_display_text(node.module);
    out["file"] = clip_display_text(node.file);
    out["line"] = node.location ? nlohmann::ordered_json(clip_display_text(*node.location)) : nlohmann::ordered_json();
    out["degree"] = degree;
    return out;
}

std::shared_ptr<const GraphModel> GraphCache::find(const std::filesystem::path& path,
                                                   std::filesystem::file_time_type modified) {
    return entry_.use([&](const std::optional<Entry>& entry) -> std::shared_ptr<const GraphModel> {
        if (entry && entry->path == path && entry->modified == modified) return entry->model;
        return nullptr;
    });
}

void GraphCache::store(Entry entry) {
    // The replaced model is freed here, outside the lock.
    auto replaced = entry_.use([&](std::optional<Entry>& slot) { return std::exchange(slot, std::move(entry)); });
}

Result<std::shared_ptr<const GraphModel>> load_graph(MapReads& reads, GraphCache& cache,
                                                      const std::filesystem::path& dir) {
    const auto path = graph_json_path(dir);
    {
        // Checked on every load, the cached one too; closed before returning.
        TRY(open_graph_json(path));
    }
    std::error_code ec;
    const auto modified = std::filesystem::last_write_time(path, ec);
    if (ec)
        return std::unexpected(base::AppError("GRAPH_NO_MAP", "Este proyecto todavía no tiene mapa del código"));
    if (auto cached = cache.find(path, modified)) return cached;
    const auto turn = cache.build_turn();
    if (auto cached = cache.find(path, modified)) return cached;
    std::shared_ptr<const GraphModel> model;
    reads.read(path, [&](const GraphView& map) { model = build_graph_model(map); });
    platform::release_free_memory();
    if (!model) return std::unexpected(base::AppError("GRAPH_READ_FAILED", "No se pudo leer el mapa del código"));
    cache.store({path, modified, model});
    return model;
}

}  // namespace savrun::graph
