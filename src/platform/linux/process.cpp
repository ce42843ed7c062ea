#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <linux/sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/error.h"
#include "platform/linux/proc_table.h"
#include "platform/linux/started_children.h"
#include "platform/pipe_io.h"
#include "platform/linux/tree_cgroups.h"
#include "platform/linux/tree_marks.h"
#include "platform/process_tree.h"
#include "platform/terminal_error.h"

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

// The program, argument and environment vectors of a start, the
// environment carrying a fresh tree mark when the start asks for one. A
// marked tree without a control group of its own starts under a supervisor
// of its own where one is set (see `use_tree_supervisor`).
class ChildStrings {
public:
    explicit ChildStrings(const SpawnSpec& spec) : program(spec.program) {
        std::vector<std::string> args = spec.argv.empty() ? std::vector<std::string>{spec.program} : spec.argv;
        if (spec.mark_tree) {
            mark_ = linux_proc::new_tree_mark();
            const std::string prefix = std::string(linux_proc::kTreeMarkVariable) + "=";
            std::copy_if(spec.envp.begin(), spec.envp.end(), std::back_inserter(marked_env_),
                         [&prefix](const std::string& entry) { return !entry.starts_with(prefix); });
            marked_env_.push_back(prefix + mark_);
            cgroup_ = linux_proc::TreeCgroup::make();
            if (!cgroup_) {
                if (auto supervisor = linux_proc::tree_supervisor_program()) {
                    supervised_ = true;
                    // Without it the tree's end sweeps the process table.
                    if (auto note = make_pipe()) {
                        emptied_note_ = std::move(note->first);
                        emptied_note_writer_ = std::move(note->second);
                        if (set_nonblocking(emptied_note_.get())) emptied_note_writer_.reset();
                    }
                    const char* how = spec.terminal ? "terminal" : spec.own_process_group ? "grupo" : "-";
                    args.insert(args.begin(), {*supervisor, std::string(kTreeSupervisorFlag),
                                               std::to_string(::getpid()), how, spec.program});
                    program = *supervisor;
                }
            }
        }
        args_ = std::move(args);
        argv = c_strings(args_);
        envp = c_strings(spec.mark_tree ? marked_env_ : spec.envp);
    }

    // Once the child runs, its start time names it until it is reaped.
    // A group the child was not started in and failed to enter holds
    // nothing of the tree: the tree is then found as where there is none.
    void remember_mark(pid_t pid, bool born_in_group) {
        if (mark_.empty()) return;
        // The child holds its own copy of the note's write end from now on.
        const bool noted = static_cast<bool>(emptied_note_writer_);
        emptied_note_writer_.reset();
        auto group = cgroup_ && (born_in_group || cgroup_->holds(pid)) ? cgroup_ : nullptr;
        if (auto entry = linux_proc::read_process(pid))
            linux_proc::remember_tree_mark(pid, entry->start_time, mark_, std::move(group), supervised_,
                                           noted ? std::move(emptied_note_) : UniqueFd());
    }

    // The tree's own control group, which the child enters before its
    // program runs; none when the system gives none.
    int cgroup_procs_fd() const { return cgroup_ ? cgroup_->procs_fd() : -1; }
    int cgroup_folder_fd() const { return cgroup_ ? cgroup_->folder_fd() : -1; }
    // The child is the tree's supervisor, which reports on descriptor 3
    // whether the tree's program could be started.
    bool supervised() const { return supervised_; }
    // The write end of the supervisor's note that its tree is empty, which
    // the supervisor finds as descriptor 4; -1 without one.
    int emptied_note_fd() const { return emptied_note_writer_ ? emptied_note_writer_.get() : -1; }

    std::string program;
    std::vector<char*> argv;
    std::vector<char*> envp;

private:
    std::vector<std::string> args_;
    std::vector<std::string> marked_env_;
    std::string mark_;
    std::shared_ptr<linux_proc::TreeCgroup> cgroup_;
    bool supervised_ = false;
    UniqueFd emptied_note_;
    UniqueFd emptied_note_writer_;
};

// The child side of a start that prepares itself before its exec: only
// system calls, safe in a child of a threaded process that still shares
// its memory, writing nothing the parent reads. Reports errno on `report`
// and ends when a step fails.
[[noreturn]] void report_errno_and_exit(int report) {
    const int error = errno;
    [[maybe_unused]] auto written = ::write(report, &error, sizeof error);
    ::_exit(127);
}

// How the child of a fork is set up before its exec: a terminal it leads,
// or its three streams (-1 keeps the application's own).
struct ForkPlan {
    int terminal = -1;
    int streams[3] = {-1, -1, -1};
    bool own_process_group = false;
    int cgroup_procs = -1;
    int cgroup_folder = -1;  // the same group's folder
    // The start report stays open across the exec as descriptor 3, for a
    // tree's supervisor to close or write once the tree's program runs.
    bool hand_over_report = false;
    // With it, the supervisor's note that its tree is empty, as descriptor 4.
    int emptied_note = -1;
};

[[noreturn]] void exec_forked(const SpawnSpec& spec, const ForkPlan& plan, int report, ChildStrings& strings,
                              bool born_in_group) {
    auto fail = [&report]() { report_errno_and_exit(report); };
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &default_action, nullptr);
    // Into the tree's own group before anything else: whatever it starts
    // from now on stays in it. A group that refuses it leaves the tree to
    // the kill's other ways of finding members.
    if (plan.cgroup_procs >= 0 && !born_in_group) [[maybe_unused]] auto entered = ::write(plan.cgroup_procs, "0", 1);
    if (plan.terminal >= 0) {
        // A tree's supervisor only passes the terminal on, in a group of its
        // own: the program it starts leads the session.
        if (plan.hand_over_report) {
            if (::setpgid(0, 0) != 0) fail();
        } else {
            if (::setsid() < 0) fail();
            if (::ioctl(plan.terminal, TIOCSCTTY, 0) < 0) fail();
        }
        for (int target = 0; target <= 2; ++target)
            if (::dup2(plan.terminal, target) < 0) fail();
    } else {
        if (plan.own_process_group && ::setpgid(0, 0) != 0) fail();
        for (int target = 0; target <= 2; ++target)
            if (plan.streams[target] >= 0 && ::dup2(plan.streams[target], target) < 0) fail();
    }
    if (plan.hand_over_report) {
        // Both above 4 first, so that neither lands on the other; dup2
        // leaves the copies without close-on-exec.
        int note = plan.emptied_note;
        if (note >= 0 && (note = ::fcntl(note, F_DUPFD_CLOEXEC, 5)) < 0) fail();
        if ((report = ::fcntl(report, F_DUPFD_CLOEXEC, 5)) < 0) fail();
        if (::dup2(report, 3) < 0) fail();
        report = 3;
        if (note >= 0 && ::dup2(note, 4) < 0) fail();
        // Everything else goes, the report and the note excepted.
        ::close_range(note >= 0 ? 5 : 4, ~0U, 0);
    } else {
        // Everything else goes, the report pipe excepted.
        if (report > 3) ::close_range(3, static_cast<unsigned>(report) - 1, 0);
        ::close_range(static_cast<unsigned>(report) + 1, ~0U, 0);
    }
    if (spec.cwd && ::chdir(spec.cwd->c_str()) != 0) fail();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(strings.program.c_str(), strings.argv.data(), strings.envp.data());
    report_errno_and_exit(report);
}

struct ForkedStart {
    const SpawnSpec* spec;
    const ForkPlan* plan;
    int report;
    ChildStrings* strings;
    bool born_in_group = false;
};

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer does not know a stack of our own, and the child's first
// call that does not return unpoisons from the wrong bounds and aborts it:
// under the sanitizer the child runs on this thread's stack through vfork,
// which the sanitizer intercepts.
std::expected<pid_t, std::error_code> start_child(ForkedStart& start) {
    const pid_t pid = ::vfork();
    if (pid == 0) exec_forked(*start.spec, *start.plan, start.report, *start.strings, false);
    if (pid < 0) return std::unexpected(last_error());
    return pid;
}
#else
int start_forked(void* given) {
    auto* start = static_cast<ForkedStart*>(given);
    exec_forked(*start->spec, *start->plan, start->report, *start->strings, start->born_in_group);
}

// The child's own stack while it shares this process's memory.
constexpr std::size_t kChildStack = 256 * 1024;

#if defined(__x86_64__)
// clone3 with the child running `run(given)` on its own stack, as clone(2)
// does for clone: glibc offers no clone3 of its own. The child never returns
// into this frame (the kernel hands it the new stack, so no local variable
// is valid there): it calls `run` straight from the system call and exits
// with its answer. -errno on failure.
long clone3_running(clone_args* args, int (*run)(void*), void* given) {
    register long number asm("rax") = SYS_clone3;
    register clone_args* first asm("rdi") = args;
    register std::size_t second asm("rsi") = sizeof *args;
    // Kept across the system call in the child, whose other registers are
    // the parent's.
    register int (*function)(void*) asm("r12") = run;
    register void* argument asm("r13") = given;
    asm volatile(
        "syscall\n\t"
        "test %%rax, %%rax\n\t"
        "jnz 1f\n\t"
        "xor %%ebp, %%ebp\n\t"
        "mov %%r13, %%rdi\n\t"
        "call *%%r12\n\t"
        "mov %%eax, %%edi\n\t"
        "mov $60, %%eax\n\t"  // exit
        "syscall\n\t"
        "hlt\n"
        "1:\n\t"
        : "+r"(number)
        : "r"(first), "r"(second), "r"(function), "r"(argument)
        : "rcx", "r11", "memory", "cc");
    return number;
}
#endif

std::expected<pid_t, std::error_code> start_child(ForkedStart& start) {
    void* stack = ::mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return std::unexpected(last_error());
#if defined(__x86_64__)
    // Born in its tree's group: a move into a group afterwards (the write to
    // its "cgroup.procs") waits for the kernel's RCU grace period, tens of
    // milliseconds on a busy machine at every start. Kernels before 5.7, or
    // a group that refuses it, take the move instead.
    if (start.plan->cgroup_folder >= 0) {
        clone_args args{};
        args.flags = CLONE_VM | CLONE_VFORK | CLONE_INTO_CGROUP;
        args.exit_signal = SIGCHLD;
        args.stack = reinterpret_cast<std::uint64_t>(stack);
        args.stack_size = kChildStack;
        args.cgroup = static_cast<std::uint64_t>(start.plan->cgroup_folder);
        start.born_in_group = true;
        const long got = clone3_running(&args, start_forked, &start);
        if (got > 0) {
            ::munmap(stack, kChildStack);
            return static_cast<pid_t>(got);
        }
        start.born_in_group = false;
    }
#endif
    const pid_t pid =
        ::clone(start_forked, static_cast<char*>(stack) + kChildStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    const int fork_error = errno;
    ::munmap(stack, kChildStack);
    if (pid < 0) return std::unexpected(std::error_code(fork_error, std::system_category()));
    return pid;
}
#endif

// Starts and execs as `plan` says; the child's pid once its program runs.
// The child shares this process's memory until its exec, as posix_spawn's
// does, so a large application pays no copy of its page tables for each
// start; this thread waits meanwhile.
std::expected<pid_t, std::error_code> fork_exec(const SpawnSpec& spec, const ForkPlan& plan, ChildStrings& strings) {
    auto report = TRY(make_pipe());
    ForkedStart start{&spec, &plan, report.second.get(), &strings};
    // No handler of this process may run in the child before its exec.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    auto started = start_child(start);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!started) return std::unexpected(started.error());
    const pid_t pid = *started;

    report.second.reset();
    int child_error = 0;
    ssize_t got;
    do {
        got = ::read(report.first.get(), &child_error, sizeof child_error);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof child_error)) {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(std::error_code(child_error, std::system_category()));
    }
    strings.remember_mark(pid, start.born_in_group);
    return pid;
}

std::expected<SpawnedChild, std::error_code> spawn_in_terminal(const SpawnSpec& spec, ChildStrings& strings) {
    struct winsize size {};
    size.ws_col = spec.terminal->columns;
    size.ws_row = spec.terminal->rows;
    int master_raw = -1, slave_raw = -1;
    if (::openpty(&master_raw, &slave_raw, nullptr, nullptr, &size) != 0)
        return std::unexpected(std::error_code(errno, terminal_open_category()));
    UniqueFd given_slave(slave_raw);
    auto master = TRY(above_stdio(master_raw));
    auto slave = TRY(above_stdio(given_slave.release()));
    for (int fd : {master.get(), slave.get()})
        if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return std::unexpected(last_error());
    int input = ::fcntl(master.get(), F_DUPFD_CLOEXEC, 3);
    if (input < 0) return std::unexpected(last_error());
    UniqueFd input_fd(input);

    ForkPlan plan;
    plan.terminal = slave.get();
    plan.cgroup_procs = strings.cgroup_procs_fd();
    plan.cgroup_folder = strings.cgroup_folder_fd();
    plan.hand_over_report = strings.supervised();
    plan.emptied_note = strings.emptied_note_fd();
    auto pid = TRY(fork_exec(spec, plan, strings));
    SpawnedChild child;
    child.pid = pid;
    child.stdout_fd = std::move(master);
    child.stdin_fd = std::move(input_fd);
    return child;
}

// One standard stream of a forked child; for a pipe, `parent_end` receives
// the application's end. -1 in `child_end` keeps the application's stream.
std::error_code forked_stream(StdioMode mode, bool child_reads, UniqueFd& child_end, UniqueFd& parent_end) {
    switch (mode) {
        case StdioMode::Inherit:
            return {};
        case StdioMode::Null: {
            const int fd = ::open("/dev/null", (child_reads ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
            if (fd < 0) return last_error();
            auto moved = above_stdio(fd);
            if (!moved) return moved.error();
            child_end = std::move(*moved);
            return {};
        }
        case StdioMode::Pipe: {
            auto pipe = make_pipe();
            if (!pipe) return pipe.error();
            auto& [read_end, write_end] = *pipe;
            child_end = std::move(child_reads ? read_end : write_end);
            parent_end = std::move(child_reads ? write_end : read_end);
            return {};
        }
    }
    return std::make_error_code(std::errc::invalid_argument);
}

// A start whose child enters its tree's control group before its exec.
std::expected<SpawnedChild, std::error_code> spawn_forked(const SpawnSpec& spec, ChildStrings& strings) {
    SpawnedChild child;
    UniqueFd child_ends[3];
    const std::pair<StdioMode, UniqueFd*> modes[3] = {
        {spec.stdin_mode, &child.stdin_fd}, {spec.stdout_mode, &child.stdout_fd}, {spec.stderr_mode, &child.stderr_fd}};
    ForkPlan plan;
    for (int target = 0; target <= 2; ++target) {
        if (auto err = forked_stream(modes[target].first, target == 0, child_ends[target], *modes[target].second))
            return std::unexpected(err);
        plan.streams[target] = child_ends[target].get();
    }
    plan.own_process_group = spec.own_process_group;
    plan.cgroup_procs = strings.cgroup_procs_fd();
    plan.cgroup_folder = strings.cgroup_folder_fd();
    plan.hand_over_report = strings.supervised();
    plan.emptied_note = strings.emptied_note_fd();
    auto pid = TRY(fork_exec(spec, plan, strings));
    child.pid = pid;
    return child;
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
    auto write_end = TRY(above_stdio(fds[1]));
    return std::pair{std::move(*read_end), std::move(write_end)};
}

namespace {

std::expected<SpawnedChild, std::error_code> spawn_unnoted(const SpawnSpec& spec) {
    ChildStrings strings(spec);
    if (spec.terminal) return spawn_in_terminal(spec, strings);
    if (strings.cgroup_procs_fd() >= 0 || strings.supervised()) return spawn_forked(spec, strings);
    FileActions actions;
    SpawnAttr attr;
    if (!actions.ok() || !attr.ok()) return std::unexpected(std::error_code(ENOMEM, std::system_category()));

    SpawnedChild child;
    std::vector<UniqueFd> child_ends;  // closed in the application once the child runs
    auto check = [](int rc) -> std::expected<void, std::error_code> {
        if (rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));
        return {};
    };
    TRY(check(arrange_stream(actions, 0, spec.stdin_mode, true, child_ends, child.stdin_fd)));
    TRY(check(arrange_stream(actions, 1, spec.stdout_mode, false, child_ends, child.stdout_fd)));
    TRY(check(arrange_stream(actions, 2, spec.stderr_mode, false, child_ends, child.stderr_fd)));
    // Descriptors opened by libraries without close-on-exec never leak.
    TRY(check(::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3)));
    if (spec.cwd) {
        TRY(check(::posix_spawn_file_actions_addchdir_np(actions.get(), spec.cwd->c_str())));
    }

    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (spec.own_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        TRY(check(::posix_spawnattr_setpgroup(attr.get(), 0)));
    }
    // The child starts with no blocked signals and default dispositions,
    // whatever the application's threads have set up.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    TRY(check(::posix_spawnattr_setsigmask(attr.get(), &none)));
    TRY(check(::posix_spawnattr_setsigdefault(attr.get(), &all)));
    TRY(check(::posix_spawnattr_setflags(attr.get(), flags)));

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, strings.program.c_str(), actions.get(), attr.get(), strings.argv.data(),
                           strings.envp.data());
    if (rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));
    child.pid = pid;
    strings.remember_mark(pid, false);
    return child;
}

}  // namespace

std::expected<SpawnedChild, std::error_code> spawn(const SpawnSpec& spec) {
    // A sweep for adopted children never takes this one for one of them.
    auto hold = linux_proc::hold_for_start();
    auto child = spawn_unnoted(spec);
    if (child) linux_proc::note_started(child->pid);
    return child;
}

std::expected<int, std::error_code> wait_for_exit(pid_t pid) {
    if (auto err = wait_until_exited(pid)) return std::unexpected(err);
    linux_proc::end_rest_of_tree(pid);
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid) {
            linux_proc::note_reaped(pid);
            linux_proc::forget_tree_mark(pid);
            return status;
        }
        if (errno != EINTR) return std::unexpected(last_error());
    }
}

std::expected<std::size_t, std::error_code> read_unless_woken(int terminal_fd, int wake_fd, std::span<char> into) {
    for (;;) {
        struct pollfd fds[2] = {{terminal_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            if (fds[1].revents != 0) return 0;
            continue;
        }
        const ssize_t got = ::read(terminal_fd, into.data(), into.size());
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno == EINTR || errno == EAGAIN) continue;
        // The last program on the terminal closed it.
        if (errno == EIO) return 0;
        return std::unexpected(last_error());
    }
}

int exit_code_of(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return -1;
}

const std::error_category& terminal_open_category() {
    struct Category : std::error_category {
        const char* name() const noexcept override { return "terminal"; }
        std::string message(int value) const override { return base::io_error_text(value); }
    };
    static const Category category;
    return category;
}

}  // namespace savrun::platform
