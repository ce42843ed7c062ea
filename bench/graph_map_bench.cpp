// Reading and validating a project's code map at the size limit.
//
//   bench_graph_map generate <project folder> [long|short]   writes the
//       largest map that fits in 32 MiB with 300,000 nodes (as many edges as
//       fit after them): with ids of about 25 bytes and code nodes ("long",
//       the default), or with ids of a few bytes, empty labels and empty
//       relations ("short": the most edges, the most records per byte)
//   bench_graph_map read <project folder> [rounds]   reads and validates it
//       `rounds` times (5 by default), each round in turn with the floor (the
//       file read and parsed by simdjson alone, nothing checked or kept), and
//       prints each time, the medians, their ratio and the load
//   bench_graph_map calls <project folder> [rounds]   on the map already
//       there (bench/graph_map.sh writes one of 100,000 nodes and 500,000
//       edges), the bodies of graph_map (top 100) and graph_status as the
//       bridge runs them: warm (the read buffers kept), cold (the buffers
//       dropped before the call) and a routed request's two at once, each
//       round in turn with simdjson's parse of the same file with a fresh
//       parser and with one kept, and with simdjson's On-Demand reader
//       walking every value of it (the plainest single pass), which run in
//       a process of their own (this program as `floor`, told each turn
//       over a pipe and timing itself); medians, ratios, each row's CPU
//       time (every thread's: the calls use up to four, simdjson one) and
//       the load
//   bench_graph_map calls <project folder> <rounds> <row>   only the rows
//       whose name holds <row>, `rounds` times, untimed (for a profiler)
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <thread>
#include <tuple>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <simdjson.h>

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "graph/graph_file_internal.h"
#include "graph/graph_model.h"
#include "graph/map_reads.h"
#include "graph/queries.h"
#include "platform/memory.h"

namespace {

namespace fs = std::filesystem;
using savrun::graph::kGraphMaxBytes;
using savrun::graph::kGraphMaxEdges;
using savrun::graph::kGraphMaxNodes;

bool short_form = false;

std::string node_id(std::size_t i) {
    if (short_form) return std::to_string(i);
    return "src/m" + std::to_string(i % 97) + "/f.py::s" + std::to_string(i);
}

int generate(const fs::path& project) {
    std::string text = R"({"extracted_sources":[],"nodes":[)";
    for (std::size_t i = 0; i < kGraphMaxNodes; ++i) {
        if (i) text += ',';
        if (short_form) text += R"({"id":")" + node_id(i) + R"(","label":""})";
        else text += R"({"id":")" + node_id(i) + R"(","label":"s)" + std::to_string(i) + R"j(()","file_type":"code"})j";
    }
    text += R"(],"edges":[)";
    const std::string close = "]}";
    std::size_t edges = 0;
    for (; edges < kGraphMaxEdges; ++edges) {
        const std::size_t a = (edges * 7919) % kGraphMaxNodes;
        const std::size_t b = (edges * 104729 + 1) % kGraphMaxNodes;
        std::string edge = std::string(edges ? "," : "") + R"({"source":")" + node_id(a) + R"(","target":")" +
                           node_id(b) + (short_form ? R"(","relation":""})" : R"(","relation":"calls"})");
        if (text.size() + edge.size() + close.size() > kGraphMaxBytes) break;
        text += edge;
    }
    text += close;
    const auto file = savrun::graph::graph_json_path(project);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    std::printf("map: %s, %zu bytes, %zu nodes, %zu edges\n", file.c_str(), text.size(), kGraphMaxNodes, edges);
    return 0;
}

double load_average() {
    double one = 0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &one) != 1) one = 0;
        std::fclose(f);
    }
    return one;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The floor: the file read whole and parsed by simdjson's DOM reader, with
// no rule checked and nothing kept.
bool plain_parse(const fs::path& file) {
    simdjson::dom::parser parser;
    const auto root = parser.load(file.string());
    return !root.error();
}

// The plainest single pass: simdjson's On-Demand reader visiting every
// value of the file (every number and literal read, every string's place
// found, nothing kept), with a parser that keeps its buffers.
bool walk_value(simdjson::ondemand::value value) {
    namespace od = simdjson::ondemand;
    od::json_type type{};
    if (value.type().get(type)) return false;
    switch (type) {
        case od::json_type::string: {
            od::raw_json_string raw;
            return !value.get_raw_json_string().get(raw);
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
            if (value.get_array().get(array)) return false;
            for (auto entry : array) {
                od::value child;
                if (entry.get(child) || !walk_value(child)) return false;
            }
            return true;
        }
        case od::json_type::object: {
            od::object object;
            if (value.get_object().get(object)) return false;
            for (auto entry : object) {
                od::field field;
                if (std::move(entry).get(field) || !walk_value(field.value())) return false;
            }
            return true;
        }
    }
    return false;
}

bool on_demand_walk(simdjson::ondemand::parser& parser, const fs::path& file) {
    simdjson::padded_string text;
    if (simdjson::padded_string::load(file.string()).get(text)) return false;
    simdjson::ondemand::document doc;
    simdjson::ondemand::object root;
    if (parser.iterate(text).get(doc) || doc.get_object().get(root)) return false;
    for (auto entry : root) {
        simdjson::ondemand::field field;
        if (std::move(entry).get(field) || !walk_value(field.value())) return false;
    }
    return true;
}

int read(const fs::path& project, int rounds) {
    const auto file = savrun::graph::graph_json_path(project);
    std::vector<double> engine, floor;
    savrun::graph::MapReads reads;
    for (int r = 0; r < rounds; ++r) {
        // A and B in turn, which goes first alternating.
        for (int turn = 0; turn < 2; ++turn) {
            const bool engine_turn = (turn == 0) == (r % 2 == 0);
            const auto start = std::chrono::steady_clock::now();
            bool ok = false;
            std::size_t nodes = 0, edges = 0;
            if (engine_turn) {
                ok = reads.read(file, [&](const savrun::graph::GraphView& map) {
                    nodes = map.nodes.size();
                    edges = map.edges.size();
                });
            } else {
                ok = plain_parse(file);
            }
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            if (!ok) {
                std::fprintf(stderr, "the map was refused\n");
                return 1;
            }
            (engine_turn ? engine : floor).push_back(took.count());
            if (engine_turn)
                std::printf("round %d: %.3f s (%zu nodes, %zu edges), load %.1f\n", r + 1, took.count(), nodes, edges,
                            load_average());
        }
    }
    const double a = median(engine), b = median(floor);
    std::printf("median read + validation: %.3f s; simdjson's parse alone %.3f s (%.2fx); load %.1f\n", a, b, a / b,
                load_average());
    return 0;
}
// graph_map's body: the map read, its lines made.
bool map_call(savrun::graph::MapReads& reads, const fs::path& file) {
    std::size_t lines = 0;
    const bool ok = reads.read(file, [&](const savrun::graph::GraphView& map) {
        lines = savrun::graph::map_lines(map, 100).size();
    }, savrun::graph::EdgeEnds::degrees);
    return ok && lines > 0;
}

// graph_status's body: the map read, its counts taken.
bool status_call(savrun::graph::MapReads& reads, const fs::path& file) {
    std::size_t nodes = 0;
    const bool ok = reads.read(file, [&](const savrun::graph::GraphView& map) { nodes = map.nodes.size(); },
                               savrun::graph::EdgeEnds::counted);
    return ok && nodes > 0;
}

// The CPU time this process has used, every thread's, in milliseconds.
double cpu_ms() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The floors' process: reads a row's letter a line ("f" a fresh parser, "k"
// the kept one, "w" the On-Demand walk), runs it on `file` and answers its
// time and its CPU time in milliseconds, or -1 when it failed.
int floor_process(const fs::path& file) {
    simdjson::dom::parser kept_parser;
    simdjson::ondemand::parser walking_parser;
    char line[16];
    while (std::fgets(line, sizeof line, stdin)) {
        const double cpu_before = cpu_ms();
        const auto start = std::chrono::steady_clock::now();
        bool ok = false;
        if (line[0] == 'f') ok = plain_parse(file);
        else if (line[0] == 'k') ok = !kept_parser.load(file.string()).error();
        else if (line[0] == 'w') ok = on_demand_walk(walking_parser, file);
        const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("%f %f\n", ok ? took : -1.0, cpu_ms() - cpu_before);
        std::fflush(stdout);
    }
    return 0;
}

// The floors' process as this program started anew, and its pipes.
class FloorProcess {
public:
    FloorProcess(const char* self, const fs::path& file) {
        int to[2], from[2];
        if (::pipe(to) != 0 || ::pipe(from) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(to[0], 0);
            ::dup2(from[1], 1);
            ::close(to[1]);
            ::close(from[0]);
            ::execl("/proc/self/exe", self, "floor", file.c_str(), static_cast<char*>(nullptr));
            std::_Exit(127);
        }
        ::close(to[0]);
        ::close(from[1]);
        in_ = ::fdopen(to[1], "w");
        out_ = ::fdopen(from[0], "r");
    }
    ~FloorProcess() {
        std::fclose(in_);
        std::fclose(out_);
        ::waitpid(pid_, nullptr, 0);
    }
    // The row's time and CPU time as the floors' process measured them;
    // a negative time when it failed.
    std::pair<double, double> run(char row) {
        std::fprintf(in_, "%c\n", row);
        std::fflush(in_);
        double took = -1, cpu = 0;
        if (std::fscanf(out_, "%lf %lf", &took, &cpu) != 2) return {-1, 0};
        return {took, cpu};
    }

private:
    pid_t pid_ = -1;
    std::FILE* in_ = nullptr;
    std::FILE* out_ = nullptr;
};

int calls(const char* self, const fs::path& project, int rounds, const std::string& only) {
    const auto file = savrun::graph::graph_json_path(project);
    savrun::graph::MapReads warm;
    // Its buffers dropped as soon as a read is done, as the bridge's are
    // after 3 s without a read.
    savrun::graph::MapReads cold(std::chrono::milliseconds(0));
    FloorProcess floors(self, file);
    // A row's time and CPU time: measured here, or by the floors' process
    // for its rows.
    double floor_took = -1, floor_cpu = 0;
    const auto floor = [&](char row) {
        std::tie(floor_took, floor_cpu) = floors.run(row);
        return floor_took >= 0;
    };
    using Call = std::function<bool()>;
    const std::vector<std::pair<std::string, Call>> rows = {
        {"graph_map, warm", [&] { return map_call(warm, file); }},
        {"graph_status, warm", [&] { return status_call(warm, file); }},
        {"graph_map, cold", [&] { return map_call(cold, file); }},
        {"graph_status, cold", [&] { return status_call(cold, file); }},
        {"graph_status and graph_map at once, warm",
         [&] {
             bool a = false, b = false;
             {
                 std::jthread status([&] { a = status_call(warm, file); });
                 b = map_call(warm, file);
             }
             return a && b;
         }},
        {"simdjson's parse, a fresh parser", [&] { return floor('f'); }},
        {"simdjson's parse, a kept parser", [&] { return floor('k'); }},
        {"simdjson's On-Demand walk of every value, a kept parser", [&] { return floor('w'); }},
    };
    if (!only.empty()) {
        // One row alone, for a profiler.
        for (const auto& [name, call] : rows) {
            if (name.find(only) == std::string::npos) continue;
            for (int r = 0; r < rounds; ++r) {
                if (name.find("cold") != std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (!call()) return 1;
            }
            std::printf("%s: %d calls\n", name.c_str(), rounds);
            return 0;
        }
        std::fprintf(stderr, "no row named %s\n", only.c_str());
        return 2;
    }
    std::map<std::string, std::vector<double>> times, cpu_times;
    std::vector<double> loads;
    for (const auto& [name, call] : rows) call();  // warms the page cache and the kept buffers
    for (int r = 0; r < rounds; ++r) {
        // Every row once a round, the order turned by one each round.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto& [name, call] = rows[(i + static_cast<std::size_t>(r)) % rows.size()];
            if (name.find("cold") != std::string::npos)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the buffers gone
            floor_took = -1;
            const double cpu_before = cpu_ms();
            const auto start = std::chrono::steady_clock::now();
            if (!call()) {
                std::fprintf(stderr, "%s failed\n", name.c_str());
                return 1;
            }
            const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            const double cpu = cpu_ms() - cpu_before;
            times[name].push_back(floor_took >= 0 ? floor_took : took);
            cpu_times[name].push_back(floor_took >= 0 ? floor_cpu : cpu);
            // The dropped buffers are freed (and the heap trimmed) on the
            // reader's own thread meanwhile: not while the next row runs.
            if (name.find("cold") != std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        loads.push_back(load_average());
    }
    const double fresh = median(times["simdjson's parse, a fresh parser"]);
    const double kept = median(times["simdjson's parse, a kept parser"]);
    const double one_map = median(times["graph_map, warm"]);
    std::printf("warm: the read buffers and parsers kept from the last call, the file read anew; cold: the buffers "
                "dropped before the call (a fresh parser, the file read anew; not a fresh process); simdjson's rows "
                "run in a process of their own, told each turn over a pipe, on one thread (the calls use up to "
                "four); CPU: every thread's\n");
    const double kept_cpu = median(cpu_times["simdjson's parse, a kept parser"]);
    std::printf("| %d rounds, in turn | median ms | spread (min-max) | / fresh parse | / kept parse | CPU ms | CPU / kept "
                "parse's |\n",
                rounds);
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const auto& [name, call] : rows) {
        auto& t = times[name];
        const double m = median(t), cpu = median(cpu_times[name]);
        std::printf("| %s | %.1f | %.1f-%.1f | %.2f | %.2f | %.1f | %.2f |\n", name.c_str(), m,
                    *std::min_element(t.begin(), t.end()), *std::max_element(t.begin(), t.end()), m / fresh, m / kept,
                    cpu, cpu / kept_cpu);
    }
    std::printf("reads begun by the warm reader: %zu\n", warm.reads_begun());
    std::printf("a routed request's two calls at once / graph_map alone: %.2f\n",
                median(times["graph_status and graph_map at once, warm"]) / one_map);
    std::printf("load (1-minute average) median %.1f, from %.1f to %.1f\n", median(loads),
                *std::min_element(loads.begin(), loads.end()), *std::max_element(loads.begin(), loads.end()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "floor" && argc == 3) return floor_process(argv[2]);
    if (argc < 3 || (mode != "generate" && mode != "read" && mode != "calls")) {
        std::fprintf(stderr, "usage: %s generate|read|calls <project folder> [rounds]\n", argv[0]);
        return 2;
    }
    // The heap as the bridge sets it at start-up.
    savrun::platform::keep_large_blocks_apart();
    if (mode == "calls")
        return calls(argv[0], fs::absolute(argv[2]), argc > 3 ? std::max(1, std::atoi(argv[3])) : 11,
                     argc > 4 ? argv[4] : "");
    if (mode == "generate") {
        short_form = argc > 3 && std::string(argv[3]) == "short";
        return generate(fs::absolute(argv[2]));
    }
    return read(fs::absolute(argv[2]), argc > 3 ? std::max(1, std::atoi(argv[3])) : 5);
}
