// The code map's reads that come together: one set of buffers, one read of
// an unchanged file shared by the calls that arrive while it is used.
#include "graph/map_reads.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace savrun::graph {
namespace map_reads_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Calls that wait inside their `use` until `count` of them are there, or
// until a few seconds have passed.
class Gathering {
public:
    explicit Gathering(std::size_t count) : count_(count) {}
    // Whether all came.
    bool arrive() {
        std::unique_lock lock(mutex_);
        ++inside_;
        all_.notify_all();
        return all_.wait_for(lock, 5s, [&] { return inside_ >= count_; });
    }

private:
    const std::size_t count_;
    std::mutex mutex_;
    std::condition_variable all_;
    std::size_t inside_ = 0;
};

// A gate a call waits at inside its `use` until it is opened.
class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, 10s, [&] { return open_; });
    }
    bool entered_within(std::chrono::milliseconds time) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, time, [&] { return entered_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
};

class MapReadsTest : public ::testing::Test {
protected:
    fs::path map_in(const testing::TempDir& project, const std::string& text) {
        const auto path = graph_json_path(project.path());
        testing::write_file(path, text);
        return path;
    }
    testing::TempDir project_;
    MapReads reads_;
};

const std::string kMap = R"({"nodes":[{"id":"a","label":"A"},{"id":"b","label":"B"}],)"
                         R"("edges":[{"source":"a","target":"b","relation":"calls"}]})";

TEST_F(MapReadsTest, CallsThatComeTogetherShareOneRead) {
    // The map screen's five opening calls and a request's two, at once, with
    // every kind of read: one read, each call given the whole map, a call
    // that asks for the ends resolved given them.
    const auto path = map_in(project_, kMap);
    const std::vector<EdgeEnds> kinds = {EdgeEnds::resolved, EdgeEnds::left_out, EdgeEnds::resolved,
                                         EdgeEnds::left_out, EdgeEnds::resolved, EdgeEnds::left_out,
                                         EdgeEnds::resolved};
    Gathering gathering(kinds.size());
    std::atomic<int> whole{0}, together{0}, resolved{0};
    std::vector<std::jthread> calls;
    for (const auto kind : kinds)
        calls.emplace_back([&, kind] {
            const bool read = reads_.read(path, [&](const GraphView& view) {
                if (view.nodes.size() == 2 && view.edges.size() == 1 && view.edge_count == 1) ++whole;
                if (kind == EdgeEnds::resolved && view.ends.size() == 1 && view.ends[0] == std::pair(0u, 1u))
                    ++resolved;
                if (gathering.arrive()) ++together;
            }, kind);
            EXPECT_TRUE(read);
        });
    calls.clear();
    EXPECT_EQ(whole, 7);
    EXPECT_EQ(together, 7);
    EXPECT_EQ(resolved, 4);
    EXPECT_EQ(reads_.reads_begun(), 1u);
    EXPECT_TRUE(reads_.holds_buffers());
    // Read once more when nobody uses the last read.
    EXPECT_TRUE(reads_.read(path, [](const GraphView&) {}));
    EXPECT_EQ(reads_.reads_begun(), 2u);
}

// A request's graph_status (`status`) and graph_map (`map`) at once, a few
// times over so that graph_map comes both before the edges are read and
// after: the first sees `edges` edges, the second what `good` wants.
void expect_request_shares(MapReads& reads, const fs::path& path, EdgeEnds status, std::size_t edges, EdgeEnds map,
                           const std::function<bool(const GraphView&)>& good) {
    for (int round = 0; round < 6; ++round) {
        std::atomic<bool> counted{false}, wanted{false};
        {
            std::jthread first([&] {
                EXPECT_TRUE(reads.read(path, [&](const GraphView& view) { counted = view.edge_count == edges; }, status));
            });
            if (round % 2) std::this_thread::sleep_for(std::chrono::milliseconds(round));
            EXPECT_TRUE(reads.read(path, [&](const GraphView& view) { wanted = good(view); }, map));
        }
        EXPECT_TRUE(counted) << edges << " " << round;
        EXPECT_TRUE(wanted) << edges << " " << round;
    }
}

TEST_F(MapReadsTest, ACallForTheEndsThatJoinsAReadOfTheCountsGetsThemAll) {
    // A request's graph_status (no ends) and graph_map (ends) at once on a
    // map read in parts, a few times over so that graph_map comes both
    // before the edges are read and after: its ends are each edge's nodes.
    std::string nodes, edges;
    constexpr std::size_t kNodes = 8'000, kEdges = 25'000;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> expected;
    for (std::size_t i = 0; i < kNodes; ++i)
        nodes += (i ? "," : "") + std::string(R"({"id":"n)") + std::to_string(i) + R"(","label":"l"})";
    for (std::size_t i = 0; i < kEdges; ++i) {
        const std::size_t source = (i * 13) % kNodes, target = (i * 7) % kNodes;
        const bool named = i % 5 != 0;
        edges += (i ? "," : "") + std::string(R"({"source":"n)") + std::to_string(source) + R"(","target":")" +
                 (named ? "n" : "none") + std::to_string(target) + R"(","relation":"calls"})";
        expected.emplace_back(static_cast<std::uint32_t>(source), named ? static_cast<std::uint32_t>(target) : kNoNode);
    }
    const auto path = map_in(project_, R"({"nodes":[)" + nodes + R"(],"edges":[)" + edges + "]}");
    ASSERT_GE(fs::file_size(path), 1024u * 1024u);
    expect_request_shares(reads_, path, EdgeEnds::left_out, kEdges, EdgeEnds::resolved,
                          [&](const GraphView& view) { return view.ends == expected; });
}

TEST_F(MapReadsTest, ACallForTheDegreesThatJoinsAReadOfTheCountsGetsThemAll) {
    // graph_status (the counts) and graph_map (the degrees) at once, on a
    // map read in parts and on one read in one pass, graph_map coming
    // before the edges are read and after: its degrees are each node's
    // ends of the edges that are not "contains", whichever read it used.
    constexpr std::size_t kNodes = 8'000;
    for (const std::size_t edge_count : {std::size_t{25'000}, std::size_t{40}}) {
        std::string nodes, edges;
        std::vector<std::uint32_t> expected(kNodes, 0);
        for (std::size_t i = 0; i < kNodes; ++i)
            nodes += (i ? "," : "") + std::string(R"({"id":"n)") + std::to_string(i) + R"(","label":"l"})";
        for (std::size_t i = 0; i < edge_count; ++i) {
            const std::size_t source = (i * 13) % kNodes, target = (i * 7) % kNodes;
            const bool named = i % 5 != 0, contains = i % 3 == 0;
            edges += (i ? "," : "") + std::string(R"({"source":"n)") + std::to_string(source) + R"(","target":")" +
                     (named ? "n" : "none") + std::to_string(target) + R"(","relation":")" +
                     (contains ? "contains" : "calls") + R"("})";
            if (contains) continue;
            ++expected[source];
            if (named) ++expected[target];
        }
        const auto path = map_in(project_, R"({"nodes":[)" + nodes + R"(],"edges":[)" + edges + "]}");
        expect_request_shares(reads_, path, EdgeEnds::counted, edge_count, EdgeEnds::degrees,
                              [&](const GraphView& view) { return view.degrees == expected; });
    }
}

TEST_F(MapReadsTest, AnyOtherReadWaitsForTheBuffers) {
    // While a read's map is in use, a read of another project, of the same
    // file changed, or one that needs the edges a counting read left out,
    // begins only once that use is over, and then reads what it asked for.
    struct Case {
        const char* name;
        EdgeEnds first;
        EdgeEnds second;
        bool other_project;
        bool change_file;
    };
    const std::vector<Case> cases = {
        {"another project", EdgeEnds::resolved, EdgeEnds::resolved, true, false},
        {"the file changed", EdgeEnds::left_out, EdgeEnds::left_out, false, true},
        {"edges after a count", EdgeEnds::counted, EdgeEnds::left_out, false, false},
    };
    for (const auto& c : cases) {
        MapReads reads;
        testing::TempDir other;
        const auto path = map_in(project_, kMap);
        Gate gate;
        std::jthread first([&] { EXPECT_TRUE(reads.read(path, [&](const GraphView&) { gate.wait(); }, c.first)); });
        ASSERT_TRUE(gate.entered_within(5s)) << c.name;
        auto second_path = path;
        if (c.other_project) second_path = map_in(other, R"({"nodes":[{"id":"z","label":""}],"edges":[]})");
        if (c.change_file) map_in(project_, R"({"nodes":[{"id":"z","label":""}],"edges":[],"x":1})");
        std::atomic<bool> second_used{false};
        std::size_t nodes = 0, edges = 0;
        std::jthread second([&] {
            EXPECT_TRUE(reads.read(second_path, [&](const GraphView& view) {
                nodes = view.nodes.size();
                edges = view.edges.size();
                second_used = true;
            }, c.second));
        });
        std::this_thread::sleep_for(200ms);
        EXPECT_FALSE(second_used) << c.name;
        EXPECT_EQ(reads.reads_begun(), 1u) << c.name;
        gate.open();
        first.join();
        second.join();
        EXPECT_TRUE(second_used) << c.name;
        EXPECT_EQ(reads.reads_begun(), 2u) << c.name;
        const bool new_map = c.other_project || c.change_file;
        EXPECT_EQ(nodes, new_map ? 1u : 2u) << c.name;
        EXPECT_EQ(edges, new_map ? 0u : 1u) << c.name;
    }
}

TEST_F(MapReadsTest, CallsThatShareAFailedReadFailAlike) {
    const auto path = map_in(project_, R"({"nodes":[{"id":"a","label":"A"},{"id":"a","label":"B"}],"edges":[]})");
    std::vector<std::jthread> calls;
    std::atomic<int> failed{0};
    for (int i = 0; i < 4; ++i)
        calls.emplace_back([&] {
            if (!reads_.read(path, [](const GraphView&) { ADD_FAILURE() << "an invalid map was used"; })) ++failed;
        });
    calls.clear();
    EXPECT_EQ(failed, 4);
    // Valid again: read and used.
    map_in(project_, kMap);
    EXPECT_TRUE(reads_.read(path, [](const GraphView&) {}));
}

}  // namespace map_reads_test
}  // namespace savrun::graph
