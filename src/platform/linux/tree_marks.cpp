#include "platform/linux/tree_marks.h"

#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>

#include "platform/linux/tree_cgroups.h"
#include "platform/small_file.h"

namespace savrun::platform::linux_proc {

namespace {

struct Mark {
    std::uint64_t start_time;
    std::string mark;
    std::shared_ptr<TreeCgroup> cgroup;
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

void remember_tree_mark(pid_t root, std::uint64_t start_time, std::string mark, std::shared_ptr<TreeCgroup> cgroup) {
    std::lock_guard lock(marks().mutex);
    marks().roots[root] = Mark{start_time, std::move(mark), std::move(cgroup)};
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
