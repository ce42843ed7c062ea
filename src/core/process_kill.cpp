#include "core/process_kill.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace savrun::core {

namespace {

std::string tree_failure(std::uint32_t pid, int err) {
    return "No se pudo terminar el árbol " + std::to_string(pid) + ": " + io_error_text(err);
}

std::string start_failure(std::uint32_t pid, int err) {
    return "No se pudo iniciar taskkill para " + std::to_string(pid) + ": " + io_error_text(err);
}

}  // namespace

TextResult<PendingKill> start_kill_tree(std::uint32_t pid) {
    // kill(0) and kill(-1) would reach this process's group or every process.
    if (pid <= 1 || pid > static_cast<std::uint32_t>(INT_MAX) || static_cast<pid_t>(pid) == ::getpgrp())
        return std::unexpected(start_failure(pid, EINVAL));
    PendingKill pending{pid, 0};
    const auto group_sent = ::kill(-static_cast<pid_t>(pid), SIGKILL) == 0;
    const int group_error = errno;
    const auto process_sent = ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
    const int process_error = errno;
    if (!group_sent && !process_sent) {
        // ESRCH from both: the process is already gone, which is success.
        if (process_error != ESRCH) {
            pending.error = process_error;
        } else if (group_error != ESRCH) {
            pending.error = group_error;
        }
    }
    return pending;
}

TextResult<void> wait_kill_tree(PendingKill pending) {
    if (pending.error != 0) return std::unexpected(tree_failure(pending.pid, pending.error));
    return {};
}

}  // namespace savrun::core
