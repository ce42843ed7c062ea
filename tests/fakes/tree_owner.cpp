// A stand-in for an instance of the application that is killed while a
// process tree it started still runs:
//   fake_tree_owner [--no-watcher] [--no-groups] [PROGRAM ARG…]
// It plays the helper roles as the application's executable does, and at
// its start stops what earlier instances that are gone left in their trees'
// groups and starts the watcher of its own, as the application's start-up
// does (not with --no-watcher: a watcher that was killed as well). With a program it starts it as
// a marked tree (without a control group of its own with --no-groups: under
// its own supervisor then), prints "root <pid>" and sleeps until it is
// killed; without one it prints "swept" and ends.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/process_info.h"
#include "platform/process_tree.h"
#include "shell/shell.h"

using namespace savrun;

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    if (auto code = shell::run_helper_role(args)) return *code;
    platform::use_own_executable_as_tree_supervisor();
    platform::end_stale_trees();
    std::size_t first = 1;
    if (first < args.size() && args[first] == "--no-watcher") {
        ++first;
    } else if (auto ec = platform::watch_tree_groups()) {
        std::fprintf(stderr, "fake_tree_owner: %s\n", ec.message().c_str());
        return 2;
    }
    if (first < args.size() && args[first] == "--no-groups") {
        platform::use_tree_groups(false);
        ++first;
    }
    if (first >= args.size()) {
        std::printf("swept\n");
        return 0;
    }
    platform::SpawnSpec spec;
    spec.program = args[first];
    spec.argv.assign(args.begin() + static_cast<long>(first), args.end());
    spec.envp = platform::own_environment();
    spec.mark_tree = true;
    spec.stdin_mode = platform::StdioMode::Null;
    spec.stdout_mode = platform::StdioMode::Null;
    auto child = platform::spawn(spec);
    if (!child) {
        std::fprintf(stderr, "fake_tree_owner: %s\n", child.error().message().c_str());
        return 2;
    }
    std::printf("root %d\n", child->pid);
    std::fflush(stdout);
    for (;;) ::pause();
}
