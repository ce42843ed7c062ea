#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/proc_table.h"
#include "platform/linux/tree_marks.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <type_traits>

namespace savrun::platform {

static_assert(std::is_same_v<ProcessId, pid_t>);

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Moves a descriptor above 2 so that a dup2 onto 0..2 in the child never
// meets itself (which would keep its close-on-exec mark).
std::expected<UniqueFd, std::error_code> above_stdio(int fd) {
    UniqueFd owned(fd);
    if (fd > 2) return owned;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return std::unexpected(last_error());
    return UniqueFd(moved);
}

// A posix_spawn object, destroyed with its scope.
template <class T, int (*Init)(T*), int (*Destroy)(T*)>
class SpawnObject {
public:
    SpawnObject() { ok_ = Init(&object_) == 0; }
    ~SpawnObject() {
        if (ok_) Destroy(&object_);
    }
    SpawnObject(const SpawnObject&) = delete;
    SpawnObject& operator=(const SpawnObject&) = delete;
    bool ok() const { return ok_; }
    T* get() { return &object_; }

private:
    T object_{};
    bool ok_ = false;
};

using FileActions = SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
                                posix_spawn_file_actions_destroy>;
using SpawnAttr = SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

// Arranges one standard stream of the child; for a pipe, `parent_end`
// receives the application's end.
int arrange_stream(FileActions& actions, int target, StdioMode mode, bool child_reads,
                   std::vector<UniqueFd>& child_ends, UniqueFd& parent_end) {
    switch (mode) {
        case StdioMode::Inherit:
            return 0;
        case StdioMode::Null:
            return ::posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null",
                                                      child_reads ? O_RDONLY : O_WRONLY, 0);
        case StdioMode::Pipe: {
            auto pipe = make_pipe();
            if (!pipe) return pipe.error().value();
            auto& [read_end, write_end] = *pipe;
            UniqueFd& child_end = child_reads ? read_end : write_end;
            int rc = ::posix_spawn_file_actions_adddup2(actions.get(), child_end.get(), target);
            if (rc != 0) return rc;
            parent_end = std::move(child_reads ? write_end : read_end);
            child_ends.push_back(std::move(child_end));
            return 0;
        }
    }
    return EINVAL;
}

std::vector<char*> c_strings(const std::vector<std::string>& items) {
    std::vector<char*> out;
    out.reserve(items.size() + 1);
    for (const auto& item : items) out.push_back(const_cast<char*>(item.c_str()));
    out.push_back(nullptr);
    return out;
}

}  // namespace

std::expected<std::pair<UniqueFd, UniqueFd>, std::error_code> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_error());
    auto read_end = above_stdio(fds[0]);
    if (!read_end) {
        ::close(fds[1]);
        return std::unexpected(read_end.error());
    }
    auto write_end = above_stdio(fds[1]);
    if (!write_end) return std::unexpected(write_end.error());
    return std::pair{std::move(*read_end), std::move(*write_end)};
}

std::expected<SpawnedChild, std::error_code> spawn(const SpawnSpec& spec) {
    FileActions actions;
    SpawnAttr attr;
    if (!actions.ok() || !attr.ok()) return std::unexpected(std::error_code(ENOMEM, std::system_category()));

    SpawnedChild child;
    std::vector<UniqueFd> child_ends;  // closed in the application once the child runs
    auto check = [](int rc) -> std::expected<void, std::error_code> {
        if (rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));
        return {};
    };
    if (auto r = check(arrange_stream(actions, 0, spec.stdin_mode, true, child_ends, child.stdin_fd)); !r)
        return std::unexpected(r.error());
    if (auto r = check(arrange_stream(actions, 1, spec.stdout_mode, false, child_ends, child.stdout_fd)); !r)
        return std::unexpected(r.error());
    if (auto r = check(arrange_stream(actions, 2, spec.stderr_mode, false, child_ends, child.stderr_fd)); !r)
        return std::unexpected(r.error());
    // Descriptors opened by libraries without close-on-exec never leak.
    if (auto r = check(::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3)); !r)
        return std::unexpected(r.error());
    if (spec.cwd) {
        if (auto r = check(::posix_spawn_file_actions_addchdir_np(actions.get(), spec.cwd->c_str())); !r)
            return std::unexpected(r.error());
    }

    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (spec.own_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        if (auto r = check(::posix_spawnattr_setpgroup(attr.get(), 0)); !r) return std::unexpected(r.error());
    }
    // The child starts with no blocked signals and default dispositions,
    // whatever the application's threads have set up.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    if (auto r = check(::posix_spawnattr_setsigmask(attr.get(), &none)); !r) return std::unexpected(r.error());
    if (auto r = check(::posix_spawnattr_setsigdefault(attr.get(), &all)); !r) return std::unexpected(r.error());
    if (auto r = check(::posix_spawnattr_setflags(attr.get(), flags)); !r) return std::unexpected(r.error());

    const std::vector<std::string> program_only{spec.program};
    auto argv = c_strings(spec.argv.empty() ? program_only : spec.argv);
    std::vector<std::string> marked_env;
    std::string mark;
    if (spec.mark_tree) {
        mark = linux_proc::new_tree_mark();
        const std::string prefix = std::string(linux_proc::kTreeMarkVariable) + "=";
        std::copy_if(spec.envp.begin(), spec.envp.end(), std::back_inserter(marked_env),
                     [&prefix](const std::string& entry) { return !entry.starts_with(prefix); });
        marked_env.push_back(prefix + mark);
    }
    auto envp = c_strings(spec.mark_tree ? marked_env : spec.envp);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, spec.program.c_str(), actions.get(), attr.get(), argv.data(), envp.data());
    if (rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));
    child.pid = pid;
    // The child runs (posix_spawn returns once it has executed), so its
    // start time names it until it is reaped.
    if (spec.mark_tree) {
        if (auto entry = linux_proc::read_process(pid)) linux_proc::remember_tree_mark(pid, entry->start_time, mark);
    }
    return child;
}

std::expected<int, std::error_code> wait_for_exit(pid_t pid) {
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid) {
            linux_proc::forget_tree_mark(pid);
            return status;
        }
        if (errno != EINTR) return std::unexpected(last_error());
    }
}

int exit_code_of(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return -1;
}

}  // namespace savrun::platform
