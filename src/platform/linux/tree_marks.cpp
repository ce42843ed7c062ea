#include "platform/linux/tree_marks.h"

#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>

#include "platform/small_file.h"

namespace savrun::platform::linux_proc {

namespace {

struct Mark {
    std::uint64_t start_time;
    std::string mark;
};

// TREE_MARKS: a leaf lock; nothing else is taken while it is held.
struct Marks {
    std::mutex mutex;
    std::map<pid_t, Mark> roots;
};

Marks& marks() {
    static Marks m;
    return m;
}

std::atomic<std::uint64_t> g_next_mark{1};

// Environments are small; a larger one is not read.
constexpr std::size_t kEnvironMaxBytes = 1 << 20;

}  // namespace

std::string new_tree_mark() { return std::to_string(::getpid()) + "-" + std::to_string(g_next_mark.fetch_add(1)); }

void remember_tree_mark(pid_t root, std::uint64_t start_time, std::string mark) {
    std::lock_guard lock(marks().mutex);
    marks().roots[root] = Mark{start_time, std::move(mark)};
}

std::optional<std::string> tree_mark_of(pid_t root, std::uint64_t start_time) {
    std::lock_guard lock(marks().mutex);
    auto it = marks().roots.find(root);
    if (it == marks().roots.end() || it->second.start_time != start_time) return std::nullopt;
    return it->second.mark;
}

void forget_tree_mark(pid_t root) {
    std::lock_guard lock(marks().mutex);
    marks().roots.erase(root);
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
