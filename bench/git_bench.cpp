// The project-folder engines against the programs a user would run for the
// same answer, in interleaved rounds of one run: the diff counts of a
// generated repository of 20,000 tracked files against
// "git diff --numstat HEAD -- <paths>", the repository information against
// "git status --porcelain", the project photo of 10,000 files against an
// nftw walk that reads and hashes each file with OpenSSL's SHA-256 (the
// plainest program doing that work; sha256sum is slower than it), and the
// agent inventory with three agent
// programs that take 0.2 s to answer "--version" against the three started
// at once. Prints the medians, their ratios and the git processes of one
// call. Never part of CI.
//
//   bench/git.sh [rounds]        (11 by default)
//   bench/git.sh [rounds] --no-groups   (trees under their supervisors, as
//                                        where no cgroup is delegated)
//   bench/git.sh [rounds] --only detect_agents   (only the rows whose name
//                                                 starts so; the repository
//                                                 and the photo folder are
//                                                 then not made)
#include <fcntl.h>
#include <ftw.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "account/backend_check.h"
#include "acp/route_check.h"
#include "agents/inventory.h"
#include "auth/account_change_hooks.h"
#include "core/identity.h"
#include "core/refreshed_path.h"
#include "platform/process_tree.h"
#include "platform/run_to_end.h"
#include "workspace/commands.h"
#include "workspace/git_info.h"
#include "workspace/git_invoker.h"
#include "workspace/git_photo.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace savrun;

namespace {

constexpr int kTrackedFiles = 20'000;
constexpr int kFolders = 200;
constexpr int kPhotoFiles = 10'000;
constexpr const char* kRealGit = "/usr/bin/git";
constexpr const char* kUser = "6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b";

void must(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "git_bench: %s failed\n", what.c_str());
        std::exit(1);
    }
}

void write(const fs::path& path, const std::string& content, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    fs::permissions(path, mode);
}

std::string tracked_path(int i) { return "d" + std::to_string(i % kFolders) + "/f" + std::to_string(i) + ".txt"; }

// A program run to its end with this process's environment, its output
// kept as the engines keep theirs.
void run(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd) {
    platform::SpawnSpec spec;
    spec.program = program;
    spec.argv = {program};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    for (char** entry = environ; *entry; ++entry) spec.envp.emplace_back(*entry);
    spec.cwd = cwd.string();
    spec.stdin_mode = platform::StdioMode::Null;
    auto finished = platform::run_to_end(std::move(spec));
    must(finished.has_value(), program);
}

struct Fixture {
    fs::path root;
    fs::path repo;
    fs::path photo;
    fs::path agents;       // three slow agent programs
    fs::path counter;      // one line per git process started
    fs::path counting;     // a git that counts itself
    std::vector<std::string> changed;
    std::vector<std::string> photo_files;
    std::string big_new = "nuevo-grande.txt";
};

Fixture make_fixture(bool agents_only) {
    Fixture f;
    char pattern[] = "/tmp/savrun-git-bench-XXXXXX";
    must(::mkdtemp(pattern) != nullptr, "mkdtemp");
    f.root = pattern;
    f.repo = f.root / "repo";
    f.photo = f.root / "photo";
    f.agents = f.root / "agents";
    f.counter = f.root / "git-calls";
    f.counting = f.root / "counting";

    write(f.counting / "git", "#!/bin/sh\necho x >> '" + f.counter.string() + "'\nexec " + kRealGit + " \"$@\"\n",
          fs::perms::owner_all);

    for (const char* name : {"claude", "codex", "ollama"})
        write(f.agents / name, std::string("#!/bin/sh\nsleep 0.2\necho '") + name + " 1.0.0'\n", fs::perms::owner_all);
    if (agents_only) return f;

    for (int i = 0; i < kTrackedFiles; ++i) {
        std::string text;
        for (int line = 0; line < 20; ++line) text += "línea " + std::to_string(line) + " del archivo " + std::to_string(i) + "\n";
        write(f.repo / tracked_path(i), text);
    }
    const std::vector<std::string> identity = {"-c", "user.name=bench", "-c", "user.email=bench@example.invalid",
                                               "-c", "init.defaultBranch=main"};
    const auto git = [&](std::vector<std::string> args) {
        args.insert(args.begin(), identity.begin(), identity.end());
        run(kRealGit, args, f.repo);
    };
    git({"init", "-q"});
    git({"add", "-A"});
    git({"commit", "-q", "-m", "base"});
    // 100 tracked files edited on disk: one line changed, one added.
    for (int i = 0; i < 100; ++i) {
        const auto rel = tracked_path(i * 197 % kTrackedFiles);
        std::string text = "cambiada\n";
        for (int line = 1; line < 21; ++line) text += "línea " + std::to_string(line) + " del archivo\n";
        write(f.repo / rel, text);
        f.changed.push_back(rel);
    }
    // A new file of about 2 MiB in short lines.
    std::string big;
    for (int i = 0; big.size() + 16 <= 2'097'152; ++i) big += "l" + std::to_string(i) + "\n";
    write(f.repo / f.big_new, big);

    // 10,000 files of 4 KiB in 100 folders.
    for (int i = 0; i < kPhotoFiles; ++i) {
        const auto rel = "c" + std::to_string(i % 100) + "/archivo-" + std::to_string(i) + ".txt";
        std::string text(4096, 'a' + static_cast<char>(i % 26));
        text += std::to_string(i);
        write(f.photo / rel, text);
        f.photo_files.push_back(rel);
    }
    return f;
}

using Clock = std::chrono::steady_clock;

double time_ms(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Pair {
    std::string name;
    std::function<void()> engine;
    std::function<void()> floor;  // empty: no yardstick
    std::string floor_name;
    std::vector<double> engine_ms{};
    std::vector<double> floor_ms{};
    std::vector<double> loads{};
    long git_processes = -1;
};

// The snapshot's floor: every regular file under the folder read and hashed,
// its path and hex digest kept.
std::vector<std::pair<std::string, std::string>> hashed_files;
EVP_MD_CTX* hash_context = nullptr;

int hash_one(const char* path, const struct stat*, int type, struct FTW*) {
    if (type != FTW_F) return 0;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    static char buffer[1 << 16];
    EVP_DigestInit_ex(hash_context, EVP_sha256(), nullptr);
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) EVP_DigestUpdate(hash_context, buffer, std::size_t(n));
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(hash_context, digest, &length);
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) text += {hex[digest[i] >> 4], hex[digest[i] & 15]};
    hashed_files.emplace_back(path, std::move(text));
    return 0;
}

void hash_walk(const fs::path& folder) {
    hashed_files.clear();
    if (!hash_context) hash_context = EVP_MD_CTX_new();
    must(::nftw(folder.c_str(), hash_one, 64, FTW_PHYS) == 0, "the nftw walk");
}

// As a user's call runs: the command with its account checks, its blocking
// job and its answer.
void diff_stats(const fs::path& repo, const std::vector<std::string>& paths, const core::Identity& me) {
    must(workspace::git_diff_stats(repo.string(), paths, me, std::nullopt).has_value(), "git_diff_stats");
}

void diff_file(const fs::path& repo, const std::string& path, const core::Identity& me) {
    must(workspace::git_diff_file(repo.string(), path, me, std::nullopt).has_value(), "git_diff_file");
}

}  // namespace

int main(int argc, char** argv) {
    // This program is its trees' supervisor on --no-groups, as the
    // application is its own.
    if (argc > 1 && argv[1] == platform::kTreeSupervisorFlag)
        return platform::tree_supervisor_main(std::vector<std::string>(argv, argv + argc));
    int rounds = 11;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else if (arg == "--no-groups") {
            // As on a system that delegates no cgroup: each tree under a
            // supervisor of its own.
            platform::use_tree_groups(false);
            platform::use_own_executable_as_tree_supervisor();
        } else {
            rounds = std::max(1, std::atoi(argv[i]));
        }
    }
    const bool agents_only = !only.empty() && std::string_view("detect_agents").starts_with(only);
    std::printf("== preparing the fixtures\n");
    std::fflush(stdout);
    auto f = make_fixture(agents_only);

    // A data folder and an account of the run's own, as the program has them.
    ::setenv("APPDATA", (f.root / "appdata").c_str(), 1);
    ::setenv("HOME", (f.root / "home").c_str(), 1);
    fs::create_directories(f.root / "home");
    account::register_backend_check();
    acp::register_route_check();
    auth::register_account_change_hooks();
    must(!platform::become_child_subreaper(), "becoming the subreaper");
    must(core::set_current_account(std::string(kUser)).has_value(), "signing in");
    const auto me = core::current_account().value();
    // git and the agents are looked up along the application's own PATH.
    const std::string plain_path = f.agents.string() + ":/usr/bin:/bin";
    core::store_refreshed_path(plain_path);

    std::vector<std::string> eight(f.changed.begin(), f.changed.begin() + std::min<std::size_t>(8, f.changed.size()));
    const auto numstat = [&](const std::vector<std::string>& paths) {
        std::vector<std::string> args = {"diff", "--numstat", "HEAD", "--"};
        args.insert(args.end(), paths.begin(), paths.end());
        run(kRealGit, args, f.repo);
    };

    std::vector<Pair> pairs;
    pairs.push_back({"git_diff_stats, 100 changed paths", [&] { diff_stats(f.repo, f.changed, me); },
                     [&] { numstat(f.changed); }, "git diff --numstat HEAD -- <paths>"});
    pairs.push_back({"git_diff_stats, 8 changed paths", [&] { diff_stats(f.repo, eight, me); },
                     [&] { numstat(eight); }, "git diff --numstat HEAD -- <paths>"});
    pairs.push_back({"git_diff_file, a new 2 MiB file", [&] { diff_file(f.repo, f.big_new, me); }, {}, "-"});
    pairs.push_back({"git_info", [&] { must(workspace::read_repo_info(f.repo.string()).has_value(), "git_info"); },
                     [&] { run(kRealGit, {"status", "--porcelain"}, f.repo); }, "git status --porcelain"});
    pairs.push_back({"git_snapshot, 10,000 files",
                     [&] {
                         auto photo = workspace::take_project_photo(f.photo.string());
                         must(photo.has_value(), "the photo");
                         const auto text = workspace::photo_text(*photo);
                         must(!text.empty(), "the photo text");
                     },
                     [&] { hash_walk(f.photo); }, "nftw + read + OpenSSL SHA-256"});
    pairs.push_back({"detect_agents, 3 programs of 0.2 s",
                     [&] { must(agents::detect_agent_inventory(me).size() == 11, "the inventory"); },
                     [&] {
                         std::vector<std::jthread> started;
                         for (const char* name : {"claude", "codex", "ollama"})
                             started.emplace_back([&, name] { run((f.agents / name).string(), {"--version"}, f.root); });
                     },
                     "the 3 programs started at once"});

    if (!only.empty())
        std::erase_if(pairs, [&](const Pair& pair) { return !pair.name.starts_with(only); });
    must(!pairs.empty(), "a row named so");

    // One call of each, untimed, warms the caches; a second through a
    // counting git names its git processes.
    for (auto& pair : pairs) {
        pair.engine();
        if (pair.floor) pair.floor();
    }
    core::store_refreshed_path(f.counting.string() + ":" + plain_path);
    for (auto& pair : pairs) {
        std::error_code ignored;
        fs::remove(f.counter, ignored);
        pair.engine();
        std::ifstream in(f.counter);
        long lines = 0;
        for (std::string line; std::getline(in, line);) ++lines;
        pair.git_processes = lines;
    }
    core::store_refreshed_path(plain_path);

    for (int round = 0; round < rounds; ++round) {
        std::printf("== round %d/%d\n", round + 1, rounds);
        std::fflush(stdout);
        for (auto& pair : pairs) {
            // Which goes first alternates, so neither always finds the
            // other's warm caches.
            const bool engine_first = round % 2 == 0;
            if (engine_first) pair.engine_ms.push_back(time_ms(pair.engine));
            if (pair.floor) pair.floor_ms.push_back(time_ms(pair.floor));
            if (!engine_first) pair.engine_ms.push_back(time_ms(pair.engine));
            double now[1] = {0};
            ::getloadavg(now, 1);
            pair.loads.push_back(now[0]);
        }
    }

    double load[1] = {0};
    ::getloadavg(load, 1);
    std::printf("\nMedians of %d interleaved rounds (load average %.1f)\n", rounds, load[0]);
    std::printf("| %-36s | %10s | %-36s | %10s | %6s | %3s | %5s |\n", "engine call", "ms", "yardstick", "ms", "ratio",
                "git", "load");
    std::printf("|%s|%s|%s|%s|%s|%s|%s|\n", std::string(38, '-').c_str(), std::string(12, '-').c_str(),
                std::string(38, '-').c_str(), std::string(12, '-').c_str(), std::string(8, '-').c_str(),
                std::string(5, '-').c_str(), std::string(7, '-').c_str());
    for (const auto& pair : pairs) {
        const double engine = median(pair.engine_ms);
        if (pair.floor_ms.empty()) {
            std::printf("| %-36s | %10.1f | %-36s | %10s | %6s | %3ld | %5.1f |\n", pair.name.c_str(), engine, "-", "-",
                        "-", pair.git_processes, median(pair.loads));
            continue;
        }
        const double floor = median(pair.floor_ms);
        std::printf("| %-36s | %10.1f | %-36s | %10.1f | %5.2fx | %3ld | %5.1f |\n", pair.name.c_str(), engine,
                    pair.floor_name.c_str(), floor, engine / floor, pair.git_processes, median(pair.loads));
    }

    (void)core::set_current_account(std::nullopt);
    std::error_code ignored;
    fs::remove_all(f.root, ignored);
    return 0;
}
