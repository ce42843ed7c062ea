// The Docker API proxy's cost to the real docker client: `docker logs -f` of
// a large log from the engine stand-in through the proxy against the same
// client straight to the engine (throughput, the floor), and many `docker
// inspect` calls both ways (latency, p50 and p99), direct and proxied in
// turn. Run by bench/docker_proxy.sh.
//
//   bench_docker_proxy <docker client> <server.js> <work folder> [MB] [inspects] [log rounds]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "local_supabase/docker_proxy/docker_proxy.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_of(const std::string& command) {
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The load average over the last minute, five and fifteen minutes.
std::string load() {
    double avg[3] = {0, 0, 0};
    if (::getloadavg(avg, 3) != 3) return "?";
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %.1f %.1f", avg[0], avg[1], avg[2]);
    return text;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <docker client> <server.js> <work folder> [MB] [inspects] [log rounds]\n", argv[0]);
        return 2;
    }
    const std::string docker = argv[1];
    const fs::path work = argv[3];
    const long megabytes = argc > 4 ? std::atol(argv[4]) : 100;
    const int inspects = argc > 5 ? std::atoi(argv[5]) : 1000;
    const int rounds = argc > 6 ? std::max(1, std::atoi(argv[6])) : 5;
    fs::create_directories(work / "config");
    const auto socket = work / "engine.sock";
    std::ofstream(work / "engine.json")
        << R"({"version":"28.0.4","apiVersion":"1.41","logBytes":)" << megabytes * 1'048'576
        << R"(,"containers":[{"Id":"0123456789ab0123456789ab0123456789ab0123456789ab0123456789abcdef",)"
        << R"("Names":["/supabase_db_savrun-local"],"Labels":{"com.supabase.cli.project":"savrun-local"},"State":"running"}]})";
    const pid_t engine = ::fork();
    if (engine == 0) {
        ::execl("/usr/bin/node", "node", argv[2], socket.c_str(), (work / "engine.json").c_str(), nullptr);
        ::_exit(127);
    }
    for (int i = 0; i < 250 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));

    auto proxy = savrun::local_supabase::docker_proxy::start_docker_proxy("unix://" + socket.string(), {});
    if (!proxy) {
        std::fprintf(stderr, "%s\n", proxy.error().into_string().c_str());
        return 1;
    }
    const std::string config = "DOCKER_CONFIG=" + (work / "config").string() + " ";
    const std::string direct = config + "DOCKER_HOST=unix://" + socket.string() + " " + docker;
    const std::string proxied = config + "DOCKER_HOST=" + proxy->docker_host() + " " + docker;

    // Direct and proxied in turn, which goes first alternating, so that
    // neither always meets the other's warm caches or the machine's
    // quieter moments; medians, with the load beside each figure.
    const std::string logs = " logs -f supabase_db_savrun-local >/dev/null";
    std::vector<double> direct_logs, proxied_logs;
    for (int round = 0; round < rounds; ++round) {
        const bool direct_first = round % 2 == 0;
        if (direct_first) direct_logs.push_back(seconds_of(direct + logs));
        proxied_logs.push_back(seconds_of(proxied + logs));
        if (!direct_first) direct_logs.push_back(seconds_of(direct + logs));
    }
    const double direct_median = percentile(direct_logs, 0.5), proxied_median = percentile(proxied_logs, 0.5);
    std::printf("docker logs -f of %ld MB, median of %d rounds: direct (floor) %.1f MB/s, through the proxy %.1f MB/s, "
                "proxy/direct time %.2f× (load %s)\n",
                megabytes, rounds, static_cast<double>(megabytes) / direct_median,
                static_cast<double>(megabytes) / proxied_median, proxied_median / direct_median, load().c_str());

    const std::string inspect = " inspect supabase_db_savrun-local >/dev/null";
    std::vector<double> direct_times, proxied_times;
    for (int i = 0; i < inspects; ++i) {
        const bool direct_first = i % 2 == 0;
        if (direct_first) direct_times.push_back(seconds_of(direct + inspect) * 1000);
        proxied_times.push_back(seconds_of(proxied + inspect) * 1000);
        if (!direct_first) direct_times.push_back(seconds_of(direct + inspect) * 1000);
    }
    for (double p : {0.5, 0.99}) {
        const double a = percentile(direct_times, p), b = percentile(proxied_times, p);
        std::printf("docker inspect ×%d p%.0f: direct (floor) %.1f ms, through the proxy %.1f ms, ratio %.2f× (load %s)\n",
                    inspects, p * 100, a, b, b / a, load().c_str());
    }
    ::kill(engine, SIGTERM);
    ::waitpid(engine, nullptr, 0);
    return 0;
}
