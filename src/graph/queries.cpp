#include "graph/queries.h"

#include <algorithm>
#include <barrier>
#include <functional>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/text.h"
#include "base/utf8.h"

namespace savrun::graph {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kContains = "contains";
// Threads that count a large map's ends for map_lines, and the fewest edges
// each takes.
constexpr std::size_t kCountThreads = 4;
constexpr std::size_t kEdgesPerCountThread = 64 * 1024;

bool is_reference(std::string_view id) { return id.starts_with("ref_"); }

std::uint64_t degree_of(const GraphModel& model, std::size_t n) {
    std::uint64_t degree = 0;
    for (const auto& link : model.links[n])
        if (link.relation != kContains) ++degree;
    return degree;
}

// Counts keyed by text, kept in the order each text first came.
class Tally {
public:
    explicit Tally(std::size_t expected = 0) { index_.reserve(expected); }
    void add(std::string_view text) {
        auto [at, added] = index_.try_emplace(text, entries_.size());
        if (added) entries_.emplace_back(text, 0);
        ++entries_[at->second].second;
    }
    // Largest count first; equal counts in the order they came.
    Json ranked() {
        std::stable_sort(entries_.begin(), entries_.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        Json out = Json::array();
        for (const auto& [text, count] : entries_) out.push_back(Json::array({text, count}));
        return out;
    }

private:
    std::unordered_map<std::string_view, std::size_t> index_;
    std::vector<std::pair<std::string_view, std::uint64_t>> entries_;
};

// --- relations ----------------------------------------------------------------

struct RelationLabels {
    std::string_view relation;
    std::string_view outgoing;
    std::string_view incoming;
    std::string_view category;
};

constexpr RelationLabels kRelations[] = {
    {"calls", "Llama a", "Llamado por", "call"},
    {"indirect_call", "Llama a", "Llamado por", "call"},
    {"imports", "Importa", "Importado por", "imp"},
    {"imports_from", "Importa de", "Lo importan", "imp"},
    {"re_exports", "Reexporta", "Reexportado por", "imp"},
    {"dynamic_import", "Importa (dinámico)", "Importado (dinámico) por", "imp"},
    {"contains", "Contiene", "Definido en", "struct"},
    {"method", "Métodos", "Método de", "struct"},
    {"inherits", "Hereda de", "Heredado por", "struct"},
    {"implements", "Implementa", "Implementado por", "struct"},
    {"references", "Hace referencia a", "Referenciado por", "struct"},
    {"case_of", "Caso de", "Casos", "struct"},
    {"rationale_for", "Explica", "Explicado por", "doc"},
};

// The group label and category of a relation seen from one end.
std::pair<std::string, std::string_view> relation_label(std::string_view relation, bool outgoing) {
    for (const auto& known : kRelations)
        if (known.relation == relation) return {std::string(outgoing ? known.outgoing : known.incoming), known.category};
    std::string label(relation);
    std::replace(label.begin(), label.end(), '_', ' ');
    return {std::move(label), "struct"};
}

struct RelationGroup {
    std::string label;
    bool outgoing = false;
    std::string_view category;
    std::vector<std::size_t> members;  // in the order first reached
    std::unordered_set<std::size_t> seen;
};

// The first `count` of `items` in the order `before` gives, ties kept in
// their order: a partial sort on (key, position) is the stable sort's head.
template <class Key>
std::vector<std::size_t> ranked_head(std::size_t size, std::size_t count, Key key) {
    std::vector<std::size_t> order(size);
    for (std::size_t i = 0; i < size; ++i) order[i] = i;
    count = std::min(count, size);
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count), order.end(),
                      [&](std::size_t a, std::size_t b) {
                          const auto ka = key(a);
                          const auto kb = key(b);
                          return ka != kb ? ka < kb : a < b;
                      });
    order.resize(count);
    return order;
}

// --- answer lines ---------------------------------------------------------------

// A node line's label and the word after its first "src=".
struct NodeLine {
    std::string_view label;
    std::string_view source;
};

std::optional<NodeLine> read_node_line(std::string_view line) {
    if (!line.starts_with("NODE ")) return std::nullopt;
    const std::string_view rest = line.substr(5);
    NodeLine out;
    out.label = base::trim_unicode_whitespace(rest.substr(0, rest.find(" [")));
    if (const auto src = rest.find("src="); src != std::string_view::npos) {
        std::string_view after = rest.substr(src + 4);
        after = after.substr(0, after.find("src="));
        // The first run of characters that are not white space.
        std::size_t begin = after.size();
        std::size_t end = after.size();
        for (std::size_t pos = 0; pos < after.size();) {
            const std::size_t at = pos;
            const auto c = base::utf8_next(after, pos);
            const bool blank = c && base::is_unicode_whitespace(*c);
            if (begin == after.size()) {
                if (!blank) begin = at;
            } else if (blank) {
                end = at;
                break;
            }
        }
        out.source = after.substr(begin, end - begin);
    }
    return out;
}

struct PairHash {
    std::size_t operator()(const std::pair<std::string_view, std::string_view>& p) const {
        const std::hash<std::string_view> hash;
        return hash(p.first) * 31 + hash(p.second);
    }
};

// A node of the digest and how many ends name it.
struct Ranked {
    std::size_t node;
    std::uint64_t count;
};

// Whether `a` comes before `b` in the digest: more ends, then the map's order.
bool ranked_before(const Ranked& a, const Ranked& b) { return a.count != b.count ? a.count > b.count : a.node < b.node; }

// The first `n` of a resolved map's candidates with ends, in the digest's
// order: the ends counted per node by a few threads on a large map, each
// over its share of the edges (32-bit counts: at most twice
// kGraphMaxEdges), then each over its share of the nodes keeping its own
// best `n` of them, merged at the end.
// A map read for its degrees (GraphView::degrees) has them counted already:
// one thread ranks its nodes.
std::vector<Ranked> most_connected(const GraphView& map, std::size_t n) {
    if (n == 0) return {};
    const std::size_t nodes = map.nodes.size(), edges = map.edges.size();
    const bool given = map.degrees.size() == nodes;
    const std::size_t threads =
        given ? 1
                : std::max<std::size_t>(1, std::min<std::size_t>({kCountThreads, edges / kEdgesPerCountThread,
                                                                  std::thread::hardware_concurrency()}));
    // Each thread's counts; the map's own when it has them.
    std::vector<std::vector<std::uint32_t>> per_node(given ? 0 : threads);
    std::vector<const std::uint32_t*> counted_by(threads, given ? map.degrees.data() : nullptr);
    std::vector<std::vector<Ranked>> heads(threads);
    std::barrier counted(static_cast<std::ptrdiff_t>(threads));
    const auto share = [&](std::size_t t) {
        if (!given) {
            per_node[t].assign(nodes, 0);
            counted_by[t] = per_node[t].data();
        }
        std::uint32_t* degrees = given ? nullptr : per_node[t].data();
        for (std::size_t e = edges * t / threads, to = given ? 0 : edges * (t + 1) / threads; e < to; ++e) {
            if (map.edges[e].relation == kContains) continue;
            const auto [source, target] = map.ends[e];
            if (source != kNoNode) ++degrees[source];
            if (target != kNoNode) ++degrees[target];
        }
        counted.arrive_and_wait();
        // A heap whose top is the worst kept.
        auto& head = heads[t];
        const std::size_t sums = given ? 1 : threads;
        for (std::size_t i = nodes * t / threads, to = nodes * (t + 1) / threads; i < to; ++i) {
            std::uint64_t count = 0;
            for (std::size_t c = 0; c < sums; ++c) count += counted_by[c][i];
            if (count == 0) continue;
            const Ranked ranked{i, count};
            // A node that would not be kept is not looked at.
            if (head.size() == n && !ranked_before(ranked, head.front())) continue;
            const auto& node = map.nodes[i];
            if (!node.code || is_reference(node.id)) continue;
            if (head.size() == n) {
                std::pop_heap(head.begin(), head.end(), ranked_before);
                head.back() = ranked;
            } else {
                head.push_back(ranked);
            }
            std::push_heap(head.begin(), head.end(), ranked_before);
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(share, t);
        share(0);
    }
    std::vector<Ranked> all;
    for (const auto& head : heads) all.insert(all.end(), head.begin(), head.end());
    std::sort(all.begin(), all.end(), ranked_before);
    if (all.size() > n) all.resize(n);
    return all;
}

// The same for a map whose ends are texts.
std::vector<Ranked> most_connected(const GraphDocument& document, std::size_t n) {
    // Only the ends that name a candidate are counted: code nodes whose id
    // does not begin "ref_", in the map's order.
    std::unordered_map<std::string_view, std::size_t> slot;
    slot.reserve(document.nodes.size());
    std::vector<std::size_t> candidate_nodes;
    for (std::size_t i = 0; i < document.nodes.size(); ++i) {
        const auto& node = document.nodes[i];
        if (!node.code || is_reference(node.id)) continue;
        slot.emplace(node.id, candidate_nodes.size());
        candidate_nodes.push_back(i);
    }
    std::vector<std::uint64_t> ends(candidate_nodes.size(), 0);
    for (const auto& edge : document.edges) {
        if (edge.relation == kContains) continue;
        if (auto found = slot.find(edge.source); found != slot.end()) ++ends[found->second];
        if (auto found = slot.find(edge.target); found != slot.end()) ++ends[found->second];
    }
    std::vector<Ranked> candidates;
    for (std::size_t c = 0; c < candidate_nodes.size(); ++c)
        if (ends[c] > 0) candidates.push_back({candidate_nodes[c], ends[c]});
    std::vector<Ranked> kept;
    for (const std::size_t c : ranked_head(candidates.size(), n, [&](std::size_t c) { return ~candidates[c].count; }))
        kept.push_back(candidates[c]);
    return kept;
}

template <class Map>
std::vector<std::string> lines_of(const Map& document, std::uint64_t top) {
    const auto order = most_connected(document, static_cast<std::size_t>(std::min(top, kMapMaxLines)));
    std::vector<std::string> lines;
    lines.reserve(order.size());
    for (const auto& [n, count] : order) {
        const auto& node = document.nodes[n];
        std::string line = clip_display_text(node.label);
        line += " — ";
        line += node.source_file ? clip_display_text(*node.source_file) : std::string("?");
        if (node.source_location) line += ":" + clip_display_text(*node.source_location);
        line += " (" + std::to_string(count) + " conexiones)";
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace

std::vector<std::string> map_lines(const GraphDocument& document, std::uint64_t top) { return lines_of(document, top); }
std::vector<std::string> map_lines(const GraphView& map, std::uint64_t top) { return lines_of(map, top); }

Json node_detail(const GraphModel& model, std::size_t n) {
    std::vector<RelationGroup> groups;
    std::unordered_map<std::string, std::size_t> by_label;
    for (const auto& link : model.links.at(n)) {
        auto [label, category] = relation_label(link.relation, link.outgoing);
        auto [at, added] = by_label.try_emplace(label, groups.size());
        if (added) groups.push_back({std::move(label), link.outgoing, category, {}, {}});
        auto& group = groups[at->second];
        if (group.seen.insert(link.other).second) group.members.push_back(link.other);
    }
    const auto kept = ranked_head(groups.size(), kNodeMaxGroups,
                                  [&](std::size_t g) { return ~groups[g].members.size(); });
    Json out;
    out["node"] = node_summary(model, n);
    out["groups"] = Json::array();
    for (const std::size_t g : kept) {
        const auto& group = groups[g];
        std::vector<std::uint64_t> degrees;
        degrees.reserve(group.members.size());
        for (const std::size_t member : group.members) degrees.push_back(degree_of(model, member));
        Json items = Json::array();
        for (const std::size_t m : ranked_head(group.members.size(), kGroupMaxItems,
                                               [&](std::size_t i) { return ~degrees[i]; }))
            items.push_back(node_summary(model, group.members[m]));
        Json entry;
        entry["label"] = group.label;
        entry["outgoing"] = group.outgoing;
        entry["category"] = group.category;
        entry["total"] = group.members.size();
        entry["items"] = std::move(items);
        out["groups"].push_back(std::move(entry));
    }
    return out;
}

Json module_list(const GraphModel& model, std::uint64_t limit) {
    struct Module {
        std::string_view name;
        std::unordered_set<std::string_view> files;
        std::uint64_t nodes = 0;
    };
    std::vector<Module> modules;
    std::unordered_map<std::string_view, std::size_t> by_name;
    for (const auto& node : model.nodes) {
        if (is_reference(node.id)) continue;
        auto [at, added] = by_name.try_emplace(node.module, modules.size());
        if (added) modules.push_back({node.module, {}, 0});
        modules[at->second].files.insert(node.file);
        ++modules[at->second].nodes;
    }
    const auto kept = ranked_head(modules.size(), static_cast<std::size_t>(std::min<std::uint64_t>(limit, SIZE_MAX)),
                                  [&](std::size_t m) { return ~modules[m].files.size(); });
    // Returned module → its place in the answer.
    std::unordered_map<std::string_view, std::size_t> returned;
    for (std::size_t i = 0; i < kept.size(); ++i) returned.emplace(modules[kept[i]].name, i);

    // The most connected "file" node of each returned module; the last wins a tie.
    std::vector<std::optional<std::pair<std::uint64_t, std::size_t>>> reps(kept.size());
    std::unordered_map<std::string_view, std::size_t> pairs;
    std::vector<std::pair<std::pair<std::string_view, std::string_view>, std::uint64_t>> links;
    if (!kept.empty()) {
        for (std::size_t n = 0; n < model.nodes.size(); ++n) {
            const auto& node = model.nodes[n];
            if (node.kind != "file") continue;
            const auto place = returned.find(node.module);
            if (place == returned.end()) continue;
            const auto degree = degree_of(model, n);
            auto& rep = reps[place->second];
            if (!rep || degree >= rep->first) rep = std::pair{degree, n};
        }
        std::unordered_map<std::pair<std::string_view, std::string_view>, std::size_t, PairHash> link_index;
        for (std::size_t n = 0; n < model.nodes.size(); ++n) {
            const std::string_view from = model.nodes[n].module;
            const bool from_returned = returned.contains(from);
            for (const auto& link : model.links[n]) {
                if (!link.outgoing || link.relation == kContains) continue;
                const auto& target = model.nodes[link.other];
                if (target.module == from || is_reference(target.id)) continue;
                if (!from_returned || !returned.contains(target.module)) continue;
                const std::string_view to = target.module;
                const auto key = from < to ? std::pair{from, to} : std::pair{to, from};
                auto [at, added] = link_index.try_emplace(key, links.size());
                if (added) links.emplace_back(key, 0);
                ++links[at->second].second;
            }
        }
    }
    std::stable_sort(links.begin(), links.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

    Json out;
    out["modules"] = Json::array();
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const auto& module = modules[kept[i]];
        Json entry;
        entry["name"] = module.name;
        entry["files"] = module.files.size();
        entry["nodes"] = module.nodes;
        entry["rep"] = reps[i] ? node_summary(model, reps[i]->second) : Json();
        out["modules"].push_back(std::move(entry));
    }
    out["links"] = Json::array();
    for (const auto& [pair, count] : links) out["links"].push_back(Json::array({pair.first, pair.second, count}));
    return out;
}

Json search_nodes(const GraphModel& model, std::string_view text, std::uint64_t limit) {
    Json out = Json::array();
    if (limit == 0) return out;
    const std::string query = base::unicode_lower(base::trim_unicode_whitespace(text));
    struct Hit {
        std::uint8_t rank;
        std::uint64_t degree;
        std::size_t node;
    };
    std::vector<Hit> hits;
    for (std::size_t n = 0; n < model.nodes.size(); ++n) {
        const auto& node = model.nodes[n];
        if (is_reference(node.id)) continue;
        std::optional<std::uint8_t> rank;
        if (query.empty()) {
            rank = 2;
        } else {
            const std::string label = base::unicode_lower(node.label);
            std::string_view bare = label;
            while (bare.ends_with("()")) bare.remove_suffix(2);
            if (label == query || bare == query) rank = 0;
            else if (label.starts_with(query)) rank = 1;
            else if (label.find(query) != std::string::npos) rank = 2;
            else if (base::unicode_lower(node.file).find(query) != std::string::npos) rank = 2;
        }
        if (rank) hits.push_back({*rank, degree_of(model, n), n});
    }
    const auto order = ranked_head(hits.size(), static_cast<std::size_t>(std::min<std::uint64_t>(limit, SIZE_MAX)),
                                   [&](std::size_t h) { return std::pair{hits[h].rank, ~hits[h].degree}; });
    for (const std::size_t h : order) out.push_back(node_summary(model, hits[h].node));
    return out;
}

Json graph_overview_of(const GraphModel& model) {
    Tally clusters(64);
    Tally kinds(8);
    for (const auto& node : model.nodes) {
        clusters.add(node.module);
        kinds.add(node.kind);
    }
    Json out;
    out["nodes"] = model.nodes.size();
    out["edges"] = model.edges;
    out["files"] = model.files;
    out["clusters"] = clusters.ranked();
    out["kinds"] = kinds.ranked();
    return out;
}

std::vector<std::size_t> answer_nodes(const GraphModel& model, std::string_view answer) {
    std::vector<std::size_t> found;
    // Built at the first node line: each label's first node, and the first
    // node of each (label, file) pair.
    std::optional<std::unordered_map<std::string_view, std::size_t>> by_label;
    std::unordered_map<std::pair<std::string_view, std::string_view>, std::size_t, PairHash> by_label_file;
    std::vector<bool> listed;
    while (!answer.empty()) {
        const auto end = answer.find('\n');
        std::string_view line = answer.substr(0, end);
        answer = end == std::string_view::npos ? std::string_view() : answer.substr(end + 1);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        const auto named = read_node_line(line);
        if (!named) continue;
        if (!by_label) {
            by_label.emplace();
            by_label->reserve(model.nodes.size());
            by_label_file.reserve(model.nodes.size());
            listed.assign(model.nodes.size(), false);
            for (std::size_t n = 0; n < model.nodes.size(); ++n) {
                by_label->try_emplace(model.nodes[n].label, n);
                by_label_file.try_emplace(std::pair<std::string_view, std::string_view>(model.nodes[n].label,
                                                                                        model.nodes[n].file),
                                          n);
            }
        }
        std::optional<std::size_t> node;
        if (auto exact = by_label_file.find({named->label, named->source}); exact != by_label_file.end())
            node = exact->second;
        else if (auto first = by_label->find(named->label); first != by_label->end())
            node = first->second;
        if (!node || listed[*node]) continue;
        listed[*node] = true;
        found.push_back(*node);
    }
    return found;
}

}  // namespace savrun::graph
