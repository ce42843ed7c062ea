// The supervisor of one process tree where the system gives no control
// group (see `use_tree_supervisor` in platform/process_tree.h).
//
// The application starts it with the tree's mark, streams, terminal and
// folder, and with its start report on descriptor 3 (not close-on-exec):
// errno is written there when the tree's program cannot be started, and the
// report closes unwritten once it runs. It is a child subreaper, so every
// descendant of the tree that loses its parent becomes its child: a process
// that calls setsid and clears its environment still has it as an
// ancestor. When the program ends, when asked with SIGTERM, or when the
// application ends (seen through a pidfd: a parent-death signal follows the
// thread that started the child, and the application starts children from
// threads that end), it kills every descendant and reaps them all.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "platform/linux/proc_table.h"
#include "platform/linux/tree_marks.h"
#include "platform/process_tree.h"

extern char** environ;

namespace savrun::platform {

namespace {

// The start report's descriptor, as the application hands it over.
constexpr int kReport = 3;
// Where the application hears that the whole tree was stopped and reaped
// (one byte before this process ends); an application that gives none
// sweeps for what is left itself.
constexpr int kEmptiedNote = 4;
// How long the end of a tree may take: SIGKILL is not refused, so only a
// process stuck in the kernel outlives it.
constexpr std::chrono::seconds kEndPatience{5};

[[noreturn]] void report_and_exit(int error) {
    [[maybe_unused]] auto written = ::write(kReport, &error, sizeof error);
    ::_exit(127);
}

struct Program {
    std::mutex mutex;
    std::string path;
};

Program& supervisor_program() {
    static auto* program = new Program;  // read by threads that may outlive exit
    return *program;
}

// Every process whose parent chain reaches `self`.
std::vector<linux_proc::ProcEntry> descendants_of(pid_t self) {
    const auto table = linux_proc::read_process_table();
    std::multimap<pid_t, const linux_proc::ProcEntry*> children;
    for (const auto& e : table) children.emplace(e.ppid, &e);
    std::vector<linux_proc::ProcEntry> out;
    std::set<pid_t> seen{self};
    std::vector<pid_t> queue{self};
    for (std::size_t i = 0; i < queue.size(); ++i) {
        auto [first, last] = children.equal_range(queue[i]);
        for (auto it = first; it != last; ++it) {
            if (!seen.insert(it->second->pid).second) continue;
            queue.push_back(it->second->pid);
            out.push_back(*it->second);
        }
    }
    return out;
}

// Reaps every ended child; the root's status once it is among them.
// False once no child is left at all.
bool reap_children(pid_t root, std::optional<int>& root_status) {
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid > 0) {
            if (pid == root) root_status = status;
            continue;
        }
        if (pid < 0 && errno == EINTR) continue;
        return !(pid < 0 && errno == ECHILD);
    }
}

void drain(int signals, bool& asked_to_stop) {
    signalfd_siginfo info{};
    while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGTERM) asked_to_stop = true;
    }
}

// Kills every descendant and reaps them all: as a subreaper this process
// inherits whatever a killed member had started, so once it has no child
// left, nothing of the tree is left. False when some outlived the patience.
bool end_tree(pid_t root, int signals, std::optional<int>& root_status) {
    const pid_t self = ::getpid();
    const auto until = std::chrono::steady_clock::now() + kEndPatience;
    bool ignored = false;
    for (;;) {
        // A program that ended alone leaves no child: no look at the table.
        if (!reap_children(root, root_status)) return true;
        for (const auto& e : descendants_of(self)) {
            if (auto fd = linux_proc::open_verified(e)) linux_proc::signal_pidfd(fd.get(), SIGKILL);
        }
        if (!reap_children(root, root_status)) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        pollfd wake{signals, POLLIN, 0};
        ::poll(&wake, 1, 10);
        drain(signals, ignored);
    }
}

// Ends this process as the tree's program ended: with its exit code, or by
// its signal (without a core file of its own).
[[noreturn]] void end_as(int status) {
    if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
    const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
    struct rlimit none {};
    ::setrlimit(RLIMIT_CORE, &none);
    ::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

std::vector<char*> c_strings(std::span<const std::string> items) {
    std::vector<char*> out;
    out.reserve(items.size() + 1);
    for (const auto& item : items) out.push_back(const_cast<char*>(item.c_str()));
    out.push_back(nullptr);
    return out;
}

}  // namespace

void use_tree_supervisor(std::string program) {
    std::lock_guard lock(supervisor_program().mutex);
    supervisor_program().path = std::move(program);
}

void use_own_executable_as_tree_supervisor() { use_tree_supervisor("/proc/self/exe"); }

int tree_supervisor_main(std::span<const std::string> args) {
    // "<self> --supervisor-arbol <application pid> <how> <program> <argv0> …",
    // <how> being "terminal" (the program leads a session on the terminal
    // that is its standard streams), "grupo" (it leads a process group) or
    // "-" (it shares this process's).
    if (args.size() < 6 || args[1] != kTreeSupervisorFlag) report_and_exit(EINVAL);
    const std::string_view how = args[3];
    if (how != "terminal" && how != "grupo" && how != "-") report_and_exit(EINVAL);
    // Before anything is opened here: the note stays this process's alone;
    // EBADF: the application gave none.
    const bool noting = ::fcntl(kEmptiedNote, F_SETFD, FD_CLOEXEC) == 0;
    pid_t app = 0;
    const auto& app_text = args[2];
    if (std::from_chars(app_text.data(), app_text.data() + app_text.size(), app).ec != std::errc() || app <= 1)
        report_and_exit(EINVAL);
    // The application may have ended already: then nothing starts.
    UniqueFd app_fd(linux_proc::open_pidfd(app));
    if (!app_fd || ::getppid() != app) report_and_exit(ESRCH);
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) report_and_exit(errno);

    sigset_t watched;
    sigemptyset(&watched);
    sigaddset(&watched, SIGTERM);
    sigaddset(&watched, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &watched, nullptr);
    UniqueFd signals(::signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signals) report_and_exit(errno);
    // Signals meant for the program (a terminal's, its group's) are not
    // this process's to act on.
    for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE}) ::signal(sig, SIG_IGN);
    if (::fcntl(kReport, F_SETFD, FD_CLOEXEC) != 0) report_and_exit(errno);

    const std::string& program = args[4];
    auto argv = c_strings(args.subspan(5));
    const pid_t self = ::getpid();
    const pid_t root = ::fork();
    if (root == 0) {
        // The program dies with this process, whatever ends it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        if (::getppid() != self) ::_exit(127);
        // The program leads a group or a session on its terminal as it
        // would without this process in between.
        if (how == "grupo" && ::setpgid(0, 0) != 0) report_and_exit(errno);
        if (how == "terminal" && (::setsid() < 0 || ::ioctl(0, TIOCSCTTY, 0) < 0)) report_and_exit(errno);
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &default_action, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(program.c_str(), argv.data(), environ);
        report_and_exit(errno);
    }
    if (root < 0) report_and_exit(errno);
    // Also here, so that the group exists whichever runs first.
    if (how == "grupo") ::setpgid(root, root);
    ::close(kReport);
    // The tree's streams and terminal stay the program's alone: their end
    // is seen when the program and its descendants close them.
    if (const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC); null >= 0) {
        for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
        ::close(null);
    }

    std::optional<int> root_status;
    bool asked_to_stop = false;
    while (!root_status && !asked_to_stop) {
        pollfd fds[2] = {{signals.get(), POLLIN, 0}, {app_fd.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
        drain(signals.get(), asked_to_stop);
        if (fds[1].revents != 0) asked_to_stop = true;
        reap_children(root, root_status);
    }
    if (end_tree(root, signals.get(), root_status) && noting)
        [[maybe_unused]] auto noted = ::write(kEmptiedNote, "0", 1);
    // A program stopped here ends as one killed (a raw status of SIGKILL).
    end_as(root_status.value_or(SIGKILL));
}

}  // namespace savrun::platform

namespace savrun::platform::linux_proc {

std::optional<std::string> tree_supervisor_program() {
    std::lock_guard lock(supervisor_program().mutex);
    if (supervisor_program().path.empty()) return std::nullopt;
    return supervisor_program().path;
}

}  // namespace savrun::platform::linux_proc
