// The loaded code map: derived fields of the nodes, links and degrees, the
// display clipping, and the cache keyed by the file's modification time.
#include "graph/graph_model.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace savrun::graph {
namespace {

namespace fs = std::filesystem;

GraphDocument::Node code_node(std::string id, std::string label, std::optional<std::string> file) {
    GraphDocument::Node node;
    node.id = std::move(id);
    node.label = std::move(label);
    node.source_file = std::move(file);
    node.code = true;
    return node;
}

TEST(GraphModel, NodeKindsModulesAndFiles) {
    struct Case {
        GraphDocument::Node node;
        std::string_view kind;
        std::string file;
        std::string module;
    };
    auto callable_uncoded = code_node("u", "run", "a.py");
    callable_uncoded.code = false;
    callable_uncoded.callable = true;
    auto klass = code_node("k", "K", "pkg/k.py");
    klass.callable_class = true;
    const Case cases[] = {
        {code_node("a", "x", "src\\lib\\x.rs"), "other", "src/lib/x.rs", "src/lib"},
        {code_node("b", "a.py", "src\\tests\\a.py"), "file", "src/tests/a.py", "src/tests"},
        {code_node("c", "A", "Tests/A.py"), "test", "Tests/A.py", "Tests"},
        {code_node("d", "run()", std::nullopt), "fn", "", "(raíz)"},
        {code_node("e", "()", std::nullopt), "fn", "", "(raíz)"},
        {code_node("f", ")", std::nullopt), "other", "", "(raíz)"},
        {code_node("g", "x.py", "pkg/x.py"), "file", "pkg/x.py", "pkg"},
        {code_node("h", "x", "pkg/x"), "file", "pkg/x", "pkg"},
        {code_node("i", "py", "pkg/x.py"), "other", "pkg/x.py", "pkg"},
        {code_node("j", "", std::nullopt), "file", "", "(raíz)"},
        {callable_uncoded, "other", "a.py", "(raíz)"},
        {klass, "class", "pkg/k.py", "pkg"},
        {code_node("m", "m", "/abs/x.py"), "other", "/abs/x.py", "/abs"},
        {code_node("n", "n", "src/"), "other", "src/", "src"},
        {code_node("o", "o", "a/b.spec.ts"), "test", "a/b.spec.ts", "a"},
    };
    GraphDocument document;
    for (const auto& c : cases) document.nodes.push_back(c.node);
    const auto model = build_graph_model(document);
    ASSERT_EQ(model->nodes.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].node.id);
        EXPECT_EQ(model->nodes[i].kind, cases[i].kind);
        EXPECT_EQ(model->nodes[i].file, cases[i].file);
        EXPECT_EQ(model->nodes[i].module, cases[i].module);
        EXPECT_EQ(model->index.at(cases[i].node.id), i);
    }
}

TEST(GraphModel, LinksDegreesAndSummary) {
    GraphDocument document;
    document.nodes = {code_node("a", "a", "src/a.py"), code_node("b", "b", "src/b.py")};
    document.nodes[0].source_location = "L3\tx";
    document.edges = {{"a", "a", "calls"}, {"a", "b", "contains"}, {"a", "zz", "calls"}};
    document.files = 4;
    const auto model = build_graph_model(document);
    EXPECT_EQ(model->edges, 2u);
    EXPECT_EQ(model->files, 4u);
    ASSERT_EQ(model->links[0].size(), 3u);
    EXPECT_TRUE(model->links[0][0].outgoing);
    EXPECT_FALSE(model->links[0][1].outgoing);
    EXPECT_EQ(model->links[0][1].other, 0u);
    EXPECT_FALSE(model->links[1][0].outgoing);
    const auto a = node_summary(*model, 0);
    EXPECT_EQ(a.dump(), R"({"id":"a","label":"a","kind":"other","cluster":"src","file":"src/a.py","line":"L3 x","degree":2})");
    EXPECT_EQ(node_summary(*model, 1)["degree"], 0);
    EXPECT_TRUE(node_summary(*model, 1)["line"].is_null());
}

TEST(GraphModel, ClipsDisplayTextTo300Characters) {
    const std::string long_label = "\t" + std::string(299, 'x') + "y";
    EXPECT_EQ(clip_display_text(long_label), " " + std::string(299, 'x'));
    EXPECT_EQ(clip_display_text("ñ\u0085b\x7f"), "ñ b ");
    GraphDocument document;
    document.nodes = {code_node(std::string(400, 'i'), long_label, std::nullopt)};
    const auto summary = node_summary(*build_graph_model(document), 0);
    EXPECT_EQ(summary["id"].get<std::string>().size(), 400u);
    EXPECT_EQ(summary["label"].get<std::string>().size(), 300u);
}

class LoadGraph : public ::testing::Test {
protected:
    void write_map(const std::string& text) {
        fs::create_directories(map_.parent_path());
        std::ofstream(map_, std::ios::binary | std::ios::trunc) << text;
    }
    testing::TempDir project_;
    fs::path map_ = graph_json_path(project_.path());
    MapReads reads_;
    GraphCache cache_;
};

TEST_F(LoadGraph, CacheAnswersWhileTheFileIsUnchanged) {
    write_map(R"({"nodes":[{"id":"a","label":"a"}],"edges":[]})");
    const auto first = load_graph(reads_, cache_, project_.path());
    ASSERT_TRUE(first) << first.error();
    const auto second = load_graph(reads_, cache_, project_.path());
    ASSERT_TRUE(second);
    EXPECT_EQ(first->get(), second->get());

    write_map(R"({"nodes":[{"id":"a","label":"a"},{"id":"b","label":"b"}],"edges":[]})");
    fs::last_write_time(map_, fs::last_write_time(map_) + std::chrono::seconds(5));
    const auto third = load_graph(reads_, cache_, project_.path());
    ASSERT_TRUE(third);
    EXPECT_NE(third->get(), first->get());
    EXPECT_EQ((*third)->nodes.size(), 2u);

    // A link in the map's place is refused even though its model is cached.
    const auto real = project_.path() / "real.json";
    fs::rename(map_, real);
    fs::create_symlink(real, map_);
    EXPECT_FALSE(load_graph(reads_, cache_, project_.path()));
}

TEST_F(LoadGraph, LoadsThatMissTogetherBuildOneModel) {
    write_map(R"({"nodes":[{"id":"a","label":"a"},{"id":"b","label":"b"}],)"
              R"("edges":[{"source":"a","target":"b","relation":"calls"}]})");
    std::vector<std::shared_ptr<const GraphModel>> models(5);
    {
        std::vector<std::jthread> loads;
        for (auto& model : models)
            loads.emplace_back([&] {
                auto loaded = load_graph(reads_, cache_, project_.path());
                if (loaded) model = *loaded;
            });
    }
    for (const auto& model : models) {
        ASSERT_TRUE(model);
        EXPECT_EQ(model.get(), models[0].get());
    }
    EXPECT_EQ(models[0]->edges, 1u);
    EXPECT_EQ(reads_.reads_begun(), 1u);
}

TEST_F(LoadGraph, FailuresLeaveTheCacheAlone) {
    EXPECT_FALSE(load_graph(reads_, cache_, project_.path()));
    write_map(R"({"nodes":[{"id":"a","label":"a"},{"id":"a","label":"b"}],"edges":[]})");
    const auto refused = load_graph(reads_, cache_, project_.path());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().into_string(), "[GRAPH_READ_FAILED] No se pudo leer el mapa del código");
    EXPECT_FALSE(load_graph(reads_, cache_, "relative/project"));
}

TEST_F(LoadGraph, TheModelIsDroppedOnceNoQuestionUsesIt) {
    write_map(R"({"nodes":[{"id":"a","label":"a"}],"edges":[]})");
    GraphCache cache(std::chrono::milliseconds(1000));
    const auto held = load_graph(reads_, cache, project_.path());
    ASSERT_TRUE(held) << held.error();
    // Asked again before the idle time ends: the same model, kept longer.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const auto again = load_graph(reads_, cache, project_.path());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get(), held->get());
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_TRUE(cache.holds());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (cache.holds() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(cache.holds());
    // A question that still holds the model keeps it; the next load builds a new one.
    EXPECT_EQ((*held)->nodes.at(0).id, "a");
    const auto reloaded = load_graph(reads_, cache, project_.path());
    ASSERT_TRUE(reloaded);
    EXPECT_NE(reloaded->get(), held->get());
    EXPECT_TRUE(cache.holds());
}

}  // namespace
}  // namespace savrun::graph
