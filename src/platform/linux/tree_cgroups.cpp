#include "platform/linux/tree_cgroups.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/linux/proc_table.h"
#include "platform/process_tree.h"
#include "platform/small_file.h"

namespace savrun::platform::linux_proc {

namespace {

constexpr std::string_view kGroupPrefix = "savrun-";
constexpr std::size_t kListMaxBytes = 1 << 20;

std::atomic<bool> g_enabled{true};
std::atomic<std::uint64_t> g_next{1};

// The cgroup v2 folder this process runs in, as mounted here; none without
// a unified hierarchy.
std::optional<std::string> own_group_folder() {
    auto groups = read_small_file("/proc/self/cgroup", kListMaxBytes);
    auto mounts = read_small_file("/proc/self/mountinfo", kListMaxBytes);
    if (!groups || !mounts) return std::nullopt;
    std::optional<std::string> relative;
    std::string_view rest = *groups;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto line = rest.substr(0, end);
        if (line.starts_with("0::/")) relative = std::string(line.substr(3));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    if (!relative) return std::nullopt;
    rest = *mounts;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto line = rest.substr(0, end);
        if (line.find(" - cgroup2 ") != std::string_view::npos) {
            // "id parent major:minor root mount-point …": the mount's own
            // root must be the hierarchy's, or the path above is not under it.
            std::vector<std::string_view> fields;
            std::string_view left = line;
            for (int i = 0; i < 5 && !left.empty(); ++i) {
                const auto space = left.find(' ');
                fields.push_back(left.substr(0, space));
                if (space == std::string_view::npos) break;
                left.remove_prefix(space + 1);
            }
            if (fields.size() == 5 && fields[3] == "/" && fields[4].find('\\') == std::string_view::npos) {
                std::string folder(fields[4]);
                if (*relative != "/") folder += *relative;
                return folder;
            }
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return std::nullopt;
}

// The pids listed in a group's "cgroup.procs".
std::vector<pid_t> listed_pids(int folder) {
    std::vector<pid_t> pids;
    const int fd = ::openat(folder, "cgroup.procs", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return pids;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0 || text.size() > kListMaxBytes) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    pid_t current = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            current = current * 10 + (c - '0');
        } else {
            if (current > 0) pids.push_back(current);
            current = 0;
        }
    }
    if (current > 0) pids.push_back(current);
    return pids;
}

bool write_text(int folder, const char* file, std::string_view text) {
    const int fd = ::openat(folder, file, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// Kills every member of the group with SIGKILL, those forked meanwhile
// included.
void kill_members(int folder) {
    if (write_text(folder, "cgroup.kill", "1")) return;
    // Kernels before cgroup.kill: frozen members cannot fork, so killing
    // the listed ones leaves none.
    const bool frozen = write_text(folder, "cgroup.freeze", "1");
    std::set<pid_t> signalled;
    for (int round = 0; round < 64; ++round) {
        bool found = false;
        for (pid_t pid : listed_pids(folder)) {
            if (signalled.insert(pid).second) {
                ::kill(pid, SIGKILL);
                found = true;
            }
        }
        if (!found) break;
    }
    if (frozen) write_text(folder, "cgroup.freeze", "0");
}

// Removes an emptied group; a member still dying keeps it a moment.
void remove_group(int parent, const std::string& name, int attempts) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno != EBUSY) return;
        ::usleep(2000);
    }
}

// Whether the instance named by a group ("savrun-<pid>-<n>") still runs: a
// process of that pid in the parent group, where the instance itself runs
// and made its groups. A pid reused by a process elsewhere does not count.
bool owner_runs(int parent, std::string_view name) {
    auto owner = name.substr(kGroupPrefix.size());
    owner = owner.substr(0, owner.find('-'));
    pid_t pid = owner.empty() || owner.size() > 9 ? -1 : 0;
    for (char c : owner) pid = (c >= '0' && c <= '9' && pid >= 0) ? pid * 10 + (c - '0') : -1;
    if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) != 0) return false;
    const auto listed = listed_pids(parent);
    return std::find(listed.begin(), listed.end(), pid) != listed.end();
}

// The names of the groups below `parent` that `keep` chooses.
template <class Keep>
std::vector<std::string> groups_below(int parent, Keep&& keep) {
    std::vector<std::string> chosen;
    const int copy = ::fcntl(parent, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return chosen;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return chosen;
    }
    while (auto* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name.starts_with(kGroupPrefix) && keep(name)) chosen.emplace_back(name);
    }
    ::closedir(dir);
    return chosen;
}

// Stops what still runs in the named groups, then removes them.
void end_groups(int parent, const std::vector<std::string>& names) {
    for (const auto& name : names) {
        UniqueFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder) continue;
        kill_members(folder.get());
        // SIGKILL is not refused: only a member stuck in the kernel keeps
        // the group past this (about a second), and the next instance tries again.
        remove_group(parent, name, 500);
    }
}

// Groups left behind by instances that ended without stopping their trees
// (killed with SIGKILL, say): what still runs in them is stopped, then the
// group goes. A group of an instance that still runs is left alone.
void remove_stale_groups(int parent) {
    end_groups(parent, groups_below(parent, [parent](std::string_view name) { return !owner_runs(parent, name); }));
}

// The delegated parent group, opened once; -1 when there is none.
int parent_group() {
    static const int fd = [] {
        auto folder = own_group_folder();
        if (!folder) return -1;
        const int opened = ::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (opened < 0) return -1;
        // Delegated: the process may make groups here and move its own
        // children into them.
        if (::faccessat(opened, "cgroup.procs", W_OK, AT_EACCESS) != 0 || ::faccessat(opened, ".", W_OK, AT_EACCESS) != 0) {
            ::close(opened);
            return -1;
        }
        remove_stale_groups(opened);
        return opened;
    }();
    return fd;
}

}  // namespace

void use_tree_cgroups(bool on) { g_enabled.store(on); }

namespace {

std::mutex g_first_group_mutex;
std::function<void()> g_before_first_group;

// The start `before_first_tree_group` left, run once; a group made at the
// same time waits for it.
void run_before_first_group() {
    std::lock_guard lock(g_first_group_mutex);
    if (auto start = std::exchange(g_before_first_group, {})) start();
}

}  // namespace

void before_first_tree_group(std::function<void()> start) {
    std::lock_guard lock(g_first_group_mutex);
    g_before_first_group = std::move(start);
}

bool tree_cgroups_available() { return g_enabled.load() && parent_group() >= 0; }

std::shared_ptr<TreeCgroup> TreeCgroup::make() {
    if (!tree_cgroups_available()) return nullptr;
    run_before_first_group();
    const int parent = parent_group();
    const std::string name = std::string(kGroupPrefix) + std::to_string(::getpid()) + "-" + std::to_string(g_next.fetch_add(1));
    if (::mkdirat(parent, name.c_str(), 0755) != 0) return nullptr;
    UniqueFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UniqueFd procs(folder ? ::openat(folder.get(), "cgroup.procs", O_WRONLY | O_CLOEXEC) : -1);
    if (!procs) {
        ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
        return nullptr;
    }
    return std::shared_ptr<TreeCgroup>(new TreeCgroup(std::move(folder), std::move(procs), name));
}

TreeCgroup::~TreeCgroup() {
    kill_members(folder_.get());
    remove_group(parent_group(), name_, 50);
}

std::vector<pid_t> TreeCgroup::members() const { return listed_pids(folder_.get()); }

bool TreeCgroup::holds(pid_t pid) const {
    // "0::<path>", the path ending in the group's own folder.
    auto groups = read_small_file("/proc/" + std::to_string(pid) + "/cgroup", kListMaxBytes);
    if (!groups) return false;
    const std::string wanted = "/" + name_;
    std::string_view rest = *groups;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto line = rest.substr(0, end);
        if (line.starts_with("0::") && line.ends_with(wanted)) return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

void TreeCgroup::kill_all() const { kill_members(folder_.get()); }

namespace {

// "populated 0|1" of an open "cgroup.events", read from its start.
std::optional<bool> populated_in(int events) {
    char text[256];
    const ssize_t n = ::pread(events, text, sizeof text - 1, 0);
    if (n <= 0) return std::nullopt;
    const std::string_view seen(text, static_cast<std::size_t>(n));
    constexpr std::string_view key = "populated ";
    const auto at = seen.find(key);
    if (at == std::string_view::npos || (at > 0 && seen[at - 1] != '\n') || at + key.size() >= seen.size())
        return std::nullopt;
    const char value = seen[at + key.size()];
    if (value != '0' && value != '1') return std::nullopt;
    return value == '1';
}

UniqueFd open_events(int folder) { return UniqueFd(::openat(folder, "cgroup.events", O_RDONLY | O_CLOEXEC)); }

}  // namespace

std::optional<bool> TreeCgroup::populated() const {
    auto events = open_events(folder_.get());
    if (!events) return std::nullopt;
    return populated_in(events.get());
}

bool TreeCgroup::wait_empty(std::chrono::milliseconds limit) const {
    auto events = open_events(folder_.get());
    if (!events) return false;
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto now = populated_in(events.get());
        if (!now) return false;
        if (!*now) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // The file reports each change of its values as POLLPRI; the short
        // cap only guards against a change seen between the read and the poll.
        pollfd watch{events.get(), POLLPRI, 0};
        ::poll(&watch, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 5)));
    }
}

// The parent group is opened once per process, and the stale groups below
// it are swept then.
void end_stale_tree_groups() { (void)parent_group(); }

void end_tree_groups_of(pid_t instance) {
    // The group this process runs in is the instance's own, where it made
    // its trees' groups.
    auto folder = own_group_folder();
    if (!folder) return;
    UniqueFd parent(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return;
    const std::string prefix = std::string(kGroupPrefix) + std::to_string(instance) + "-";
    end_groups(parent.get(), groups_below(parent.get(), [&](std::string_view name) { return name.starts_with(prefix); }));
}

}  // namespace savrun::platform::linux_proc

namespace savrun::platform {

void use_tree_groups(bool on) { linux_proc::use_tree_cgroups(on); }
void end_stale_trees() { linux_proc::end_stale_tree_groups(); }
bool tree_groups_in_use() { return linux_proc::tree_cgroups_available(); }

}  // namespace savrun::platform
