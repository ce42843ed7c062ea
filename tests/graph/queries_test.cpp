// The window's questions over small hand-written maps, one map per table of
// edges: the digest lines, node details, modules, search, overview and the
// node lines of the tool's answers.
#include "graph/queries.h"

#include <chrono>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace savrun::graph {
namespace {

using Json = nlohmann::ordered_json;

GraphDocument document_of(const nlohmann::json& map) {
    auto document = validate_graph_json(map.dump());
    EXPECT_TRUE(document) << document.error();
    return document ? std::move(*document) : GraphDocument();
}

std::shared_ptr<const GraphModel> model_of(const nlohmann::json& map) { return build_graph_model(document_of(map)); }

nlohmann::json code(std::string id, std::string label, std::string file) {
    return {{"id", std::move(id)}, {"label", std::move(label)}, {"source_file", std::move(file)}, {"file_type", "code"}};
}

nlohmann::json edge(std::string source, std::string target, std::string relation) {
    return {{"source", std::move(source)}, {"target", std::move(target)}, {"relation", std::move(relation)}};
}

GraphDocument::Node plain_node(std::string id, std::string label, std::optional<std::string> file = std::nullopt) {
    GraphDocument::Node node;
    node.id = std::move(id);
    node.label = std::move(label);
    node.source_file = std::move(file);
    return node;
}

std::vector<std::string> ids_of(const Json& summaries) {
    std::vector<std::string> ids;
    for (const auto& s : summaries) ids.push_back(s["id"].get<std::string>());
    return ids;
}

// --- the digest -------------------------------------------------------------

TEST(MapLines, MostConnectedCodeSymbolsFirst) {
    auto parse = code("p", "parse()", "src/io.rs");
    parse["source_location"] = "40";
    auto numeric = code("n", "num", "x");
    numeric["source_file"] = 7;
    auto doc = code("d", "README", "README.md");
    doc["file_type"] = "document";
    const auto document = document_of({
        {"nodes",
         {parse, code("plain", "plain", "src/io.rs"), code("ref_hidden", "hidden", "a"), code("REF_x", "shown", "b"),
          numeric, doc}},
        {"edges",
         {edge("p", "plain", "calls"), edge("p", "ghost", "calls"), edge("p", "p", "calls"), edge("p", "plain", "uses"),
          edge("plain", "p", "calls"),
          edge("ref_hidden", "p", "calls"), edge("ref_hidden", "ref_hidden", "calls"), edge("REF_x", "n", "calls"),
          edge("d", "d", "calls"), edge("d", "p", "contains")}},
    });
    EXPECT_EQ(map_lines(document, 10), (std::vector<std::string>{
                                           "parse() — src/io.rs:40 (7 conexiones)",
                                           "plain — src/io.rs (3 conexiones)",
                                           "shown — b (1 conexiones)",
                                           "num — ? (1 conexiones)",
                                       }));
    EXPECT_EQ(map_lines(document, 1).size(), 1u);
    EXPECT_TRUE(map_lines(document, 0).empty());
}

TEST(MapLines, AtMostAHundredLinesAndNoneForContainsOnly) {
    nlohmann::json nodes = nlohmann::json::array();
    nlohmann::json calls = nlohmann::json::array();
    nlohmann::json contains = nlohmann::json::array();
    for (int i = 0; i < 150; ++i) {
        nodes.push_back(code("n" + std::to_string(i), "f" + std::to_string(i), "a.py"));
        calls.push_back(edge("n" + std::to_string(i), "n0", "calls"));
        contains.push_back(edge("n" + std::to_string(i), "n0", "contains"));
    }
    const auto lines = map_lines(document_of({{"nodes", nodes}, {"edges", calls}}), 1000);
    ASSERT_EQ(lines.size(), 100u);
    EXPECT_EQ(lines[0], "f0 — a.py (151 conexiones)");
    EXPECT_EQ(lines[1], "f1 — a.py (1 conexiones)") << "equal counts keep the map's order";
    EXPECT_TRUE(map_lines(document_of({{"nodes", nodes}, {"edges", contains}}), 1000).empty());
}

TEST(MapLines, LongAndControlTextsAreClipped) {
    GraphDocument document;
    GraphDocument::Node node;
    node.id = "a";
    node.label = std::string("x\n") + std::string(1 << 20, 'y') + std::string("\0z", 2);
    node.source_file = "\xFF\xFE/\u200Fa.py";
    node.code = true;
    document.nodes = {node};
    document.edges = {{"a", "a", "calls"}};
    const auto lines = map_lines(document, 5);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "x " + std::string(298, 'y') + " — \uFFFD\uFFFD/\u200Fa.py (2 conexiones)");
}

// --- node details -------------------------------------------------------------

TEST(NodeDetail, GroupsByLabelAndDirection) {
    const auto model = model_of({
        {"nodes",
         {code("f", "f", "src/f.py"), code("b", "b", "src/b.py"), code("c", "c", "src/c.py"), code("m1", "m1", "a.py"),
          code("m2", "m2", "b.py"), code("m3", "m3", "c.py"), code("s", "S", "src/f.py"), code("x", "x", "x.py")}},
        {"edges",
         {edge("f", "b", "calls"), edge("f", "b", "calls"), edge("f", "c", "indirect_call"), edge("c", "x", "calls"),
          edge("m1", "f", "imports_from"), edge("m2", "f", "imports_from"), edge("m3", "f", "imports_from"),
          edge("f", "s", "contains"), edge("f", "x", "uses_type"), edge("m1", "f", "uses_type"),
          edge("f", "x", "Calls"), edge("f", "f", "calls"), edge("c", "s", "calls")}},
    });
    const auto detail = node_detail(*model, model->index.at("f"));
    EXPECT_EQ(detail["node"]["id"], "f");
    std::vector<std::tuple<std::string, bool, std::string, std::uint64_t, std::vector<std::string>>> groups;
    for (const auto& g : detail["groups"])
        groups.emplace_back(g["label"].get<std::string>(), g["outgoing"].get<bool>(), g["category"].get<std::string>(),
                            g["total"].get<std::uint64_t>(), ids_of(g["items"]));
    using G = decltype(groups)::value_type;
    EXPECT_EQ(groups, (std::vector<G>{
                          // f itself (degree 11), then c (3) before b (2).
                          G{"Llama a", true, "call", 3, {"f", "c", "b"}},
                          G{"Lo importan", false, "imp", 3, {"m1", "m2", "m3"}},
                          // One edge out, one in: one group, made by the first.
                          G{"uses type", true, "struct", 2, {"x", "m1"}},
                          G{"Contiene", true, "struct", 1, {"s"}},
                          G{"Calls", true, "struct", 1, {"x"}},
                          G{"Llamado por", false, "call", 1, {"f"}},
                      }));
}

TEST(NodeDetail, MissingRelationAndCaps) {
    // An edge the map stored without a relation has the relation "relacion".
    GraphDocument document;
    document.nodes.push_back(plain_node("hub", "hub"));
    document.edges.push_back({"hub", "hub", "relacion"});
    for (int i = 0; i < 250; ++i) {
        document.nodes.push_back(plain_node("c" + std::to_string(i), "c"));
        document.edges.push_back({"c" + std::to_string(i), "hub", "calls"});
    }
    for (int i = 0; i < 70; ++i) document.edges.push_back({"hub", "c0", "rel_" + std::to_string(i)});
    const auto model = build_graph_model(document);
    const auto detail = node_detail(*model, 0);
    ASSERT_EQ(detail["groups"].size(), 64u);
    EXPECT_EQ(detail["groups"][0]["label"], "Llamado por");
    EXPECT_EQ(detail["groups"][0]["total"], 250);
    EXPECT_EQ(detail["groups"][0]["items"].size(), 200u);
    EXPECT_EQ(detail["groups"][1]["label"], "relacion");
    EXPECT_EQ(detail["groups"][1]["total"], 1);
    EXPECT_EQ(detail["groups"][1]["category"], "struct");
    // Of the 70 one-member groups those created first are kept.
    EXPECT_EQ(detail["groups"][2]["label"], "rel 0");
    EXPECT_EQ(detail["groups"][63]["label"], "rel 61");
}

TEST(NodeDetail, HundredThousandNeighboursStayCheap) {
    GraphDocument document;
    document.nodes.push_back(plain_node("hub", "hub"));
    for (int i = 0; i < 100'000; ++i) {
        document.nodes.push_back(plain_node("n" + std::to_string(i), "n"));
        document.edges.push_back({"n" + std::to_string(i), "hub", "calls"});
        document.edges.push_back({"hub", "n" + std::to_string(i), "rel_" + std::to_string(i % 100)});
    }
    const auto model = build_graph_model(document);
    const auto started = std::chrono::steady_clock::now();
    const auto detail = node_detail(*model, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    ASSERT_EQ(detail["groups"].size(), 64u);
    EXPECT_EQ(detail["groups"][0]["total"], 100'000);
    EXPECT_EQ(detail["groups"][0]["items"].size(), 200u);
}

// --- modules --------------------------------------------------------------------

TEST(ModuleList, LargestModulesRepresentativesAndLinks) {
    auto file = [](std::string id, std::string path) {
        auto node = code(std::move(id), "", std::move(path));
        node["label"] = node["source_file"].get<std::string>().substr(node["source_file"].get<std::string>().rfind('/') + 1);
        return node;
    };
    const auto model = model_of({
        {"nodes",
         {file("s1", "src/a.py"), file("s2", "src/b.py"), file("s3", "src/c.py"), code("sf", "run()", "src/a.py"),
          file("l1", "lib/x.py"), file("l2", "lib/y.py"), code("lf", "go()", "lib/x.py"), file("ref_r", "lib/z.py"),
          code("t", "t", "tools/t.py"), file("ref_only", "gone/a.py")}},
        {"edges",
         {edge("s1", "l1", "calls"), edge("l2", "s2", "calls"), edge("s1", "s2", "calls"), edge("s2", "ref_r", "calls"),
          edge("ref_r", "sf", "calls"), edge("s1", "l1", "contains"), edge("t", "s1", "calls"),
          edge("l1", "lf", "calls"), edge("l2", "lf", "calls")}},
    });
    const auto two = module_list(*model, 2);
    EXPECT_EQ(two["links"].dump(), R"([["lib","src",3]])");
    ASSERT_EQ(two["modules"].size(), 2u);
    EXPECT_EQ(two["modules"][0]["name"], "src");
    EXPECT_EQ(two["modules"][0]["files"], 3);
    EXPECT_EQ(two["modules"][0]["nodes"], 4);
    // s1 and s2 both have degree 3 (contains not counted): the later wins.
    EXPECT_EQ(two["modules"][0]["rep"]["id"], "s2");
    EXPECT_EQ(two["modules"][1]["name"], "lib");
    EXPECT_EQ(two["modules"][1]["files"], 2) << "ref_ nodes take no part";
    EXPECT_EQ(two["modules"][1]["nodes"], 3);
    // l1, l2 and ref_r all have degree 2: the last wins, a ref_ node too.
    EXPECT_EQ(two["modules"][1]["rep"]["id"], "ref_r");

    const auto all = module_list(*model, 100);
    ASSERT_EQ(all["modules"].size(), 3u) << "the module holding only ref_ nodes is not listed";
    EXPECT_EQ(all["modules"][2]["name"], "tools");
    EXPECT_TRUE(all["modules"][2]["rep"].is_null());
    EXPECT_EQ(all["links"].dump(), R"([["lib","src",3],["src","tools",1]])");
    EXPECT_EQ(module_list(*model, 0).dump(), R"({"modules":[],"links":[]})");
}

// --- search ---------------------------------------------------------------------

TEST(SearchNodes, RanksExactThenPrefixThenTheRest) {
    const auto model = model_of({
        {"nodes",
         {code("rerun", "rerun", "a.py"), code("runner", "runner", "a.py"), code("Run", "Run()()", "a.py"),
          code("main", "main", "a.py"), code("MAIN", "MAIN", "a.py"), code("x", "x", "src/Graph.rs"),
          code("exito", "ÉXITO", "a.py"), code("ref_run", "run", "a.py"), code("hub", "hub", "a.py"),
          code("paren", "()", "a.py"), code("fparen", "f()", "a.py"), code("sigma", "\u039F\u0394\u039F\u03A3", "a.py")}},
        {"edges", {edge("hub", "main", "calls"), edge("hub", "x", "calls"), edge("hub", "rerun", "calls"),
                   edge("hub", "MAIN", "contains")}},
    });
    EXPECT_EQ(ids_of(search_nodes(*model, "run", 10)), (std::vector<std::string>{"Run", "runner", "rerun"}));
    EXPECT_EQ(ids_of(search_nodes(*model, "  Main\u3000", 10)), (std::vector<std::string>{"main", "MAIN"}));
    EXPECT_EQ(ids_of(search_nodes(*model, "graph", 10)), (std::vector<std::string>{"x"}));
    EXPECT_EQ(ids_of(search_nodes(*model, "éxito", 10)), (std::vector<std::string>{"exito"}));
    EXPECT_EQ(ids_of(search_nodes(*model, "()", 10)), (std::vector<std::string>{"paren", "Run", "fparen"}));
    // The final capital sigma lowers to the final small one.
    EXPECT_EQ(ids_of(search_nodes(*model, "\u03BF\u03B4\u03BF\u03C2", 10)), (std::vector<std::string>{"sigma"}));
    EXPECT_EQ(ids_of(search_nodes(*model, "", 1)), (std::vector<std::string>{"hub"}));
    EXPECT_EQ(ids_of(search_nodes(*model, " ", 2)), (std::vector<std::string>{"hub", "rerun"}));
    EXPECT_TRUE(search_nodes(*model, "run", 0).empty());
    EXPECT_TRUE(search_nodes(*model, "nothing", 10).empty());
}

TEST(SearchNodes, HostileTextsAnswerQuickly) {
    GraphDocument document;
    for (int i = 0; i < 2'000; ++i)
        document.nodes.push_back(plain_node("n" + std::to_string(i), std::string(4'000, 'a'), std::string(4'000, 'a')));
    const auto model = build_graph_model(document);
    std::string marks;
    for (int i = 0; i < 1000; ++i) marks += "\u0301";
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(search_nodes(*model, std::string(1 << 20, 'a'), 10).empty());
    EXPECT_TRUE(search_nodes(*model, marks, 10).empty());
    EXPECT_EQ(search_nodes(*model, "aaaa", 300).size(), 300u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// --- overview -------------------------------------------------------------------

TEST(GraphOverview, CountsEveryNodeByModuleAndKind) {
    nlohmann::json nodes = nlohmann::json::array();
    for (int i = 0; i < 10; ++i) nodes.push_back(code("s" + std::to_string(i), "s", "src/s" + std::to_string(i)));
    for (int i = 0; i < 4; ++i) nodes.push_back(code("g" + std::to_string(i), "g()", "src/graph/g.rs"));
    nodes.push_back(code("ref_a", "a", "SRC/a"));
    nodes.push_back({{"id", "root"}, {"label", "root"}});
    const auto overview = graph_overview_of(*model_of({{"nodes", nodes},
                                                        {"edges", {edge("s0", "g0", "calls"), edge("s0", "zz", "calls")}},
                                                        {"extracted_sources", {"a", "b"}}}));
    EXPECT_EQ(overview.dump(), R"j({"nodes":16,"edges":1,"files":2,)j"
                               R"j("clusters":[["src",10],["src/graph",4],["SRC",1],["(raíz)",1]],)j"
                               R"j("kinds":[["other",11],["fn",4],["file",1]]})j");
    EXPECT_EQ(graph_overview_of(*model_of({{"nodes", nlohmann::json::array()}, {"edges", nlohmann::json::array()}})).dump(),
              R"({"nodes":0,"edges":0,"files":0,"clusters":[],"kinds":[]})");
}

// --- the tool's node lines --------------------------------------------------------

TEST(AnswerNodes, NodeLinesPickTheirNodes) {
    const auto model = model_of({
        {"nodes", {code("r1", "run", "src/a.py"), code("r2", "run", "src/b.py"), code("p", "parse", "src\\io.py")}},
        {"edges", nlohmann::json::array()},
    });
    const struct {
        const char* answer;
        std::vector<std::size_t> nodes;
    } cases[] = {
        {"NODE run [src=src/b.py loc=3]", {1}},
        {"NODE run", {0}},
        {"NODE run [src=src/b.py]", {0}},
        {"NODE run [src=src/b.py loc=3]\nNODE run [src=src/b.py]\r\nNODE run [src=src/b.py]", {1, 0}},
        {"node run\n NODE run\nNODE  ghost\nNODEparse", {}},
        {"texto\r\nNODE parse [x src= \tsrc/io.py y]\r\n", {2}},
        {"NODE run [src=src/a.py src=src/b.py]", {0}},
    };
    for (const auto& c : cases) EXPECT_EQ(answer_nodes(*model, c.answer), c.nodes) << c.answer;
}

TEST(AnswerNodes, ManyLinesOverManyNodesStayLinear) {
    GraphDocument document;
    for (int i = 0; i < 100'000; ++i) document.nodes.push_back(plain_node(std::to_string(i), std::to_string(i)));
    const auto model = build_graph_model(document);
    std::string answer;
    for (int i = 0; i < 200'000; ++i) answer += "NODE " + std::to_string(i) + " [src=x]\n";
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(answer_nodes(*model, answer).size(), 100'000u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

}  // namespace
}  // namespace savrun::graph
