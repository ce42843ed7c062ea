#include "graph/graph_model.h"

#include <cstdint>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "base/utf8.h"

namespace savrun::graph {

namespace {

constexpr std::size_t kDisplayChars = 300;

std::string forward_slashes(std::string text) {
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}

bool ends_with(std::string_view text, std::string_view tail) { return text.ends_with(tail); }

}  // namespace

std::string_view node_kind(const GraphDocument::Node& node) {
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

std::string module_of(std::string_view file) {
    const auto first = file.find('/');
    if (first == std::string_view::npos) return "(raíz)";
    const auto second = file.find('/', first + 1);
    if (second == std::string_view::npos) return std::string(file.substr(0, first));
    return std::string(file.substr(0, second));
}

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

std::shared_ptr<const GraphModel> build_graph_model(const GraphDocument& document) {
    auto model = std::make_shared<GraphModel>();
    model->nodes.reserve(document.nodes.size());
    model->index.reserve(document.nodes.size());
    for (const auto& source : document.nodes) {
        GraphNode node;
        node.id = source.id;
        node.label = source.label;
        node.file = source.source_file ? forward_slashes(*source.source_file) : std::string();
        node.module = module_of(node.file);
        node.location = source.source_location;
        node.kind = node_kind(source);
        model->index.emplace(node.id, model->nodes.size());
        model->nodes.push_back(std::move(node));
    }
    // Ends resolved once; each list sized before it is filled.
    std::vector<std::pair<std::size_t, std::size_t>> ends(document.edges.size(), {SIZE_MAX, SIZE_MAX});
    std::vector<std::size_t> sizes(model->nodes.size(), 0);
    for (std::size_t e = 0; e < document.edges.size(); ++e) {
        const auto s = model->index.find(document.edges[e].source);
        const auto t = model->index.find(document.edges[e].target);
        if (s == model->index.end() || t == model->index.end()) continue;
        ends[e] = {s->second, t->second};
        ++sizes[s->second];
        ++sizes[t->second];
    }
    model->links.resize(model->nodes.size());
    for (std::size_t n = 0; n < sizes.size(); ++n) model->links[n].reserve(sizes[n]);
    for (std::size_t e = 0; e < document.edges.size(); ++e) {
        const auto [s, t] = ends[e];
        if (s == SIZE_MAX) continue;
        const std::string& relation = document.edges[e].relation;
        model->links[s].push_back({relation, t, true});
        model->links[t].push_back({relation, s, false});
        ++model->edges;
    }
    model->files = document.files;
    return model;
}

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
                                                   std::filesystem::file_time_type modified) const {
    return entry_.with_lock([&](const std::optional<Entry>& entry) -> std::shared_ptr<const GraphModel> {
        if (entry && entry->path == path && entry->modified == modified) return entry->model;
        return nullptr;
    });
}

void GraphCache::store(Entry entry) {
    entry_.with_lock([&](std::optional<Entry>& slot) { slot = std::move(entry); });
}

Result<std::shared_ptr<const GraphModel>> load_graph(GraphCache& cache, const std::filesystem::path& dir) {
    const auto path = graph_json_path(dir);
    {
        // Checked on every load, the cached one too; closed before returning.
        auto opened = open_graph_json(path);
        if (!opened) return std::unexpected(opened.error());
    }
    std::error_code ec;
    const auto modified = std::filesystem::last_write_time(path, ec);
    if (ec)
        return std::unexpected(base::AppError("GRAPH_NO_MAP", "Este proyecto todavía no tiene mapa del código"));
    if (auto cached = cache.find(path, modified)) return cached;
    auto document = read_graph_json(path);
    if (!document) return std::unexpected(base::AppError("GRAPH_READ_FAILED", "No se pudo leer el mapa del código"));
    auto model = build_graph_model(*document);
    cache.store({path, modified, model});
    return model;
}

}  // namespace savrun::graph
