// The diff engine against a generated repository of 20,000 tracked files:
// counts for 8 and for 100 paths, the diff of a new 2 MiB file of short
// lines, and how many git processes one call starts. Never part of CI.
//
//   bench/git_diff.sh            (extra arguments go to Google Benchmark)
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "workspace/git_diff.h"
#include "workspace/git_invoker.h"

namespace fs = std::filesystem;
using savrun::workspace::diff_paths;
using savrun::workspace::GitRepo;
using savrun::workspace::open_git_repo;

namespace {

constexpr int kTrackedFiles = 20'000;
constexpr int kFolders = 200;

struct Fixture {
    fs::path root;       // everything of the run, removed at the end
    fs::path repo;       // the project folder
    fs::path counter;    // one line per git process started
    std::vector<std::string> changed;  // tracked paths with an edit on disk
    std::string big_new = "nuevo-grande.txt";
};

void must(int status, const char* what) {
    if (status != 0) {
        std::fprintf(stderr, "git_diff_bench: %s failed (%d)\n", what, status);
        std::exit(1);
    }
}

std::string tracked_path(int i) { return "d" + std::to_string(i % kFolders) + "/f" + std::to_string(i) + ".txt"; }

Fixture& fixture() {
    static Fixture f = [] {
        Fixture made;
        char pattern[] = "/tmp/savrun-diff-bench-XXXXXX";
        if (!::mkdtemp(pattern)) must(1, "mkdtemp");
        made.root = pattern;
        made.repo = made.root / "repo";
        made.counter = made.root / "git-calls";
        fs::create_directories(made.repo);

        // A git wrapper first in PATH counts the processes the engine starts.
        auto wrapper_dir = made.root / "bin";
        fs::create_directories(wrapper_dir);
        auto real_git = std::string("/usr/bin/git");
        {
            std::ofstream w(wrapper_dir / "git");
            w << "#!/bin/sh\necho x >> '" << made.counter.string() << "'\nexec " << real_git << " \"$@\"\n";
        }
        ::chmod((wrapper_dir / "git").c_str(), 0755);
        std::string path = wrapper_dir.string() + ":/usr/bin:/bin";
        ::setenv("PATH", path.c_str(), 1);

        for (int i = 0; i < kTrackedFiles; ++i) {
            auto p = made.repo / tracked_path(i);
            fs::create_directories(p.parent_path());
            std::ofstream out(p);
            for (int line = 0; line < 20; ++line) out << "línea " << line << " del archivo " << i << "\n";
        }
        auto git = "cd '" + made.repo.string() + "' && " + real_git +
                   " -c user.name=bench -c user.email=bench@example.invalid -c init.defaultBranch=main ";
        must(std::system((git + "init -q").c_str()), "git init");
        must(std::system((git + "add -A").c_str()), "git add");
        must(std::system((git + "commit -q -m base").c_str()), "git commit");

        // 100 tracked files edited on disk: one line changed, one added.
        for (int i = 0; i < 100; ++i) {
            auto rel = tracked_path(i * 197 % kTrackedFiles);
            std::ofstream out(made.repo / rel);
            out << "cambiada\n";
            for (int line = 1; line < 21; ++line) out << "línea " << line << " del archivo\n";
            made.changed.push_back(rel);
        }
        // A new file of about 2 MiB in short lines.
        {
            std::ofstream out(made.repo / made.big_new);
            std::size_t written = 0;
            for (int i = 0; written + 16 <= 2'097'152; ++i) {
                auto line = "l" + std::to_string(i) + "\n";
                out << line;
                written += line.size();
            }
        }
        return made;
    }();
    return f;
}

std::size_t git_calls(const Fixture& f) {
    std::ifstream in(f.counter);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
}

void run_diff(benchmark::State& state, std::vector<std::string> paths, bool with_text) {
    auto& f = fixture();
    auto opened = open_git_repo(f.repo.string());
    if (!opened || !*opened) {
        state.SkipWithError("the repository did not open");
        return;
    }
    GitRepo repo = std::move(**opened);
    std::size_t calls = 0;
    for (auto _ : state) {
        std::error_code ignored;
        fs::remove(f.counter, ignored);
        auto result = diff_paths(repo, paths, with_text);
        if (!result) {
            state.SkipWithError(result.error().into_string().c_str());
            return;
        }
        benchmark::DoNotOptimize(result->size());
        calls = git_calls(f);
    }
    state.counters["git_processes"] = static_cast<double>(calls);
}

void BM_CountsFor8Paths(benchmark::State& state) {
    auto& f = fixture();
    run_diff(state, {f.changed.begin(), f.changed.begin() + 8}, false);
}
void BM_CountsFor100Paths(benchmark::State& state) {
    auto& f = fixture();
    run_diff(state, f.changed, false);
}
void BM_DiffOfANew2MiBFile(benchmark::State& state) {
    auto& f = fixture();
    run_diff(state, {f.big_new}, true);
}

BENCHMARK(BM_CountsFor8Paths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountsFor100Paths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffOfANew2MiBFile)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(fixture().root, ignored);
    return 0;
}
