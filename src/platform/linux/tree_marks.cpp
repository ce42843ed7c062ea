#include "platform/linux/tree_marks.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <vector>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>

#include "platform/linux/proc_table.h"
#include "platform/linux/tree_cgroups.h"
#include "platform/process_tree.h"
#include "platform/small_file.h"

namespace savrun::platform::linux_proc {

namespace {

struct Mark {
    std::uint64_t start_time;
    std::string mark;
    std::shared_ptr<TreeCgroup> cgroup;
    UniqueFd supervisor;  // a pidfd of the root when it is a tree's supervisor
    UniqueFd emptied_note;  // non-blocking; one byte once the supervisor emptied its tree
};

// TREE_MARKS: a leaf lock; nothing else is taken while it is held.
struct Marks {
    std::mutex mutex;
    std::map<pid_t, Mark> roots;
};

// Never freed: a tree may be stopped by a thread that outlives the
// destruction of the process's statics at exit.
Marks& marks() {
    static auto* m = new Marks;
    return *m;
}

std::atomic<std::uint64_t> g_next_mark{1};

// Environments are small; a larger one is not read.
constexpr std::size_t kEnvironMaxBytes = 1 << 20;

}  // namespace

std::string new_tree_mark() { return std::to_string(::getpid()) + "-" + std::to_string(g_next_mark.fetch_add(1)); }

void remember_tree_mark(pid_t root, std::uint64_t start_time, std::string mark, std::shared_ptr<TreeCgroup> cgroup,
                        bool supervisor, UniqueFd emptied_note) {
    // Not reaped yet, so the pid still names the root.
    UniqueFd pidfd(supervisor ? open_pidfd(root) : -1);
    std::lock_guard lock(marks().mutex);
    marks().roots[root] = Mark{start_time, std::move(mark), std::move(cgroup), std::move(pidfd), std::move(emptied_note)};
}

bool tree_root_is_supervisor(pid_t root, std::uint64_t start_time) {
    std::lock_guard lock(marks().mutex);
    auto it = marks().roots.find(root);
    return it != marks().roots.end() && it->second.start_time == start_time && it->second.supervisor;
}

bool supervisor_emptied_tree(pid_t root, std::uint64_t start_time) {
    std::lock_guard lock(marks().mutex);
    auto it = marks().roots.find(root);
    if (it == marks().roots.end() || it->second.start_time != start_time || !it->second.emptied_note) return false;
    // The supervisor has ended, so its note is complete: a byte, or the end
    // of the pipe without one.
    char note = 0;
    ssize_t got;
    while ((got = ::read(it->second.emptied_note.get(), &note, 1)) < 0 && errno == EINTR) {
    }
    return got == 1;
}

std::optional<std::string> tree_mark_of(pid_t root, std::uint64_t start_time) {
    std::lock_guard lock(marks().mutex);
    auto it = marks().roots.find(root);
    if (it == marks().roots.end() || it->second.start_time != start_time) return std::nullopt;
    return it->second.mark;
}

std::shared_ptr<TreeCgroup> tree_cgroup_of(pid_t root, std::uint64_t start_time) {
    std::lock_guard lock(marks().mutex);
    auto it = marks().roots.find(root);
    if (it == marks().roots.end() || it->second.start_time != start_time) return nullptr;
    return it->second.cgroup;
}

void forget_tree_mark(pid_t root) {
    std::shared_ptr<TreeCgroup> cgroup;  // removed once the lock is let go
    std::lock_guard lock(marks().mutex);
    auto it = marks().roots.find(root);
    if (it == marks().roots.end()) return;
    cgroup = std::move(it->second.cgroup);
    marks().roots.erase(it);
}

bool carries_tree_mark(pid_t pid, std::string_view mark) {
    auto environ = read_small_file("/proc/" + std::to_string(pid) + "/environ", kEnvironMaxBytes);
    if (!environ) return false;
    const std::string wanted = std::string(kTreeMarkVariable) + "=" + std::string(mark);
    std::string_view rest = *environ;
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        if (rest.substr(0, end) == wanted) return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

}  // namespace savrun::platform::linux_proc

namespace savrun::platform {

void stop_tree_supervisors(std::chrono::milliseconds limit) {
    std::vector<UniqueFd> asked;
    {
        std::lock_guard lock(linux_proc::marks().mutex);
        for (const auto& [root, mark] : linux_proc::marks().roots) {
            if (!mark.supervisor) continue;
            // A copy, so the wait below needs no lock while an owner reaps.
            UniqueFd copy(::fcntl(mark.supervisor.get(), F_DUPFD_CLOEXEC, 3));
            if (!copy) continue;
            linux_proc::signal_pidfd(copy.get(), SIGTERM);
            asked.push_back(std::move(copy));
        }
    }
    const auto until = std::chrono::steady_clock::now() + limit;
    for (auto& fd : asked) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd watch{fd.get(), POLLIN, 0};
        while (::poll(&watch, 1, static_cast<int>(left.count())) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace savrun::platform
