// Loading a project's code map into its in-memory model.
//
//   bench_graph_load <project folder> [rounds]   writes a map of 100,000
//       nodes and 500,000 edges, then measures the first load (read,
//       validation and build, each round with an empty cache) and a cached
//       load (same modification time); prints the medians, their ratio and
//       the part of the first load that reading and validating takes
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "graph/graph_file_internal.h"
#include "graph/graph_model.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kNodes = 100'000;
constexpr std::size_t kEdges = 500'000;

void generate(const fs::path& project) {
    std::string text = R"({"extracted_sources":["a.py"],"nodes":[)";
    // Short ids and relations, so that the map fits in the reader's 32 MiB.
    auto id = [](std::size_t i) { return "n" + std::to_string(i); };
    for (std::size_t i = 0; i < kNodes; ++i) {
        if (i) text += ',';
        text += R"({"id":")" + id(i) + R"j(","label":"s()","file_type":"code","source_file":"m)j" +
                std::to_string(i % 97) + R"(/f"})";
    }
    text += R"(],"edges":[)";
    for (std::size_t e = 0; e < kEdges; ++e) {
        if (e) text += ',';
        text += R"({"source":")" + id((e * 7919) % kNodes) + R"(","target":")" + id((e * 104729 + 1) % kNodes) +
                R"(","relation":"c"})";
    }
    text += "]}";
    const auto file = savrun::graph::graph_json_path(project);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    std::printf("map: %zu bytes, %zu nodes, %zu edges\n", text.size(), kNodes, kEdges);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_graph_load <project folder> [rounds]\n");
        return 2;
    }
    const fs::path project = argv[1];
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    generate(project);
    std::vector<double> first, cached, read;
    for (int r = 0; r < rounds; ++r) {
        auto started = Clock::now();
        auto document = savrun::graph::read_graph_json(savrun::graph::graph_json_path(project));
        read.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        if (!document) return 1;
    }
    savrun::graph::MapReads reads;
    for (int r = 0; r < rounds; ++r) {
        savrun::graph::GraphCache cache;
        auto start = Clock::now();
        auto model = savrun::graph::load_graph(reads, cache, project);
        first.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!model) {
            std::fprintf(stderr, "load failed: %s\n", model.error().into_string().c_str());
            return 1;
        }
        start = Clock::now();
        auto again = savrun::graph::load_graph(reads, cache, project);
        cached.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!again || again->get() != model->get()) {
            std::fprintf(stderr, "the cached load built a new model\n");
            return 1;
        }
    }
    const double f = median(first), c = median(cached);
    std::printf("first load: %.1f ms (median of %d), of which reading and validating %.1f ms\n", f, rounds,
                median(read));
    std::printf("cached load: %.3f ms (median of %d)\nratio: %.0f\n", c, rounds, f / c);
    return 0;
}
