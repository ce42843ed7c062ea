// The watcher of an instance's trees' control groups (see
// `watch_tree_groups` in platform/process_tree.h).
//
// An instance killed with SIGKILL stops nothing itself, and a tree in a
// control group has no supervisor to see it end. So each instance that
// gives its trees groups starts this small helper beside it: it holds a
// pidfd of the instance, ignores the signals a terminal or a group sends,
// and once the instance has ended kills and removes the instance's groups.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>

#include "platform/linux/proc_table.h"
#include "platform/linux/tree_cgroups.h"
#include "platform/linux/tree_marks.h"
#include "platform/process.h"
#include "platform/process_tree.h"

namespace savrun::platform {

std::error_code watch_tree_groups(std::function<void(std::error_code)> on_failure) {
    if (!tree_groups_in_use()) return {};
    auto program = linux_proc::tree_supervisor_program();
    if (!program) return std::make_error_code(std::errc::operation_not_supported);
    SpawnSpec spec;
    spec.program = *program;
    spec.argv = {*program, std::string(kTreeWatcherFlag), std::to_string(::getpid())};
    spec.stdin_mode = StdioMode::Null;
    spec.stdout_mode = StdioMode::Null;
    spec.stderr_mode = StdioMode::Null;
    // Started with the first group, not with the instance: a start that
    // makes no tree starts no second process.
    linux_proc::before_first_tree_group([spec = std::move(spec), on_failure = std::move(on_failure)] {
        auto watcher = spawn(spec);
        // It outlives this process by design; the exit's stop of every child
        // ends it once the trees are stopped, and nobody here waits for it.
        if (!watcher && on_failure) on_failure(watcher.error());
    });
    return {};
}

int tree_watcher_main(std::span<const std::string> args) {
    // "<self> --tree-watcher <instance pid>"
    if (args.size() != 3 || args[1] != kTreeWatcherFlag) return 2;
    pid_t instance = 0;
    const auto& text = args[2];
    if (std::from_chars(text.data(), text.data() + text.size(), instance).ec != std::errc() || instance <= 1) return 2;
    for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE}) ::signal(sig, SIG_IGN);
    // Its parent is the instance it watches; one that is gone already (the
    // pid may be another process's by now) has left nothing to watch.
    UniqueFd watched(linux_proc::open_pidfd(instance));
    if (!watched || ::getppid() != instance) {
        linux_proc::end_tree_groups_of(instance);
        return 0;
    }
    pollfd wake{watched.get(), POLLIN, 0};
    while (::poll(&wake, 1, -1) < 0 && errno == EINTR) {
    }
    linux_proc::end_tree_groups_of(instance);
    return 0;
}

}  // namespace savrun::platform
