#include "platform/process_tree.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <map>
#include <set>
#include <shared_mutex>

#include "base/error.h"
#include "platform/linux/proc_table.h"
#include "platform/linux/started_children.h"
#include "platform/linux/tree_cgroups.h"
#include "platform/linux/tree_marks.h"

namespace savrun::platform {

namespace {

using linux_proc::ProcEntry;
using linux_proc::open_pidfd;
using linux_proc::open_verified;
using linux_proc::signal_pidfd;

std::error_code last_error() { return {errno, std::system_category()}; }

// Reaps the process behind `pidfd` if it is an ended child of this process.
void reap_pidfd(int pidfd) {
    siginfo_t info{};
    while (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) != 0 && errno == EINTR) {
    }
}

// The members of the tree under `root`: its group (when `group` is set), the
// `seeds` (those that carry its mark, those it left to this process), and
// every process whose parent chain reaches the root or one of those.
std::vector<ProcEntry> tree_members(const std::vector<ProcEntry>& table, pid_t root, bool group,
                                    const std::set<pid_t>& seeds) {
    const pid_t self = ::getpid();
    std::multimap<pid_t, const ProcEntry*> children;
    for (const auto& e : table) children.emplace(e.ppid, &e);
    std::set<pid_t> seen{root};
    std::vector<const ProcEntry*> queue;
    for (const auto& e : table) {
        if (e.pid == root || (group && e.pgrp == root) || seeds.contains(e.pid)) {
            if (e.pid != root) seen.insert(e.pid);
            queue.push_back(&e);
        }
    }
    for (std::size_t i = 0; i < queue.size(); ++i) {
        auto [first, last] = children.equal_range(queue[i]->pid);
        for (auto it = first; it != last; ++it) {
            if (seen.insert(it->second->pid).second) queue.push_back(it->second);
        }
    }
    std::vector<ProcEntry> out;
    for (const auto* e : queue) {
        if (e->pid != root && e->pid != self) out.push_back(*e);
    }
    return out;
}

// Freezes, round after round, every process `members_of` names in a fresh
// look at the table and `known` does not hold yet, adding each to
// `members`: a stopped process cannot fork, and its children stay attached
// to it, so repeated sweeps reach every descendant.
template <class MembersOf>
void freeze_members(std::map<pid_t, std::uint64_t>& known, std::vector<PendingTreeKill::Member>& members,
                    MembersOf&& members_of) {
    for (int round = 0; round < 64; ++round) {
        bool found = false;
        const auto table = linux_proc::read_process_table();
        for (const auto& e : members_of(table)) {
            auto it = known.find(e.pid);
            if (it != known.end() && it->second == e.start_time) continue;
            known[e.pid] = e.start_time;
            auto fd = open_verified(e);
            if (!fd) continue;
            found = true;
            signal_pidfd(fd.get(), SIGSTOP);
            // A child this process started is reaped by its owner.
            const bool own = e.ppid == ::getpid() && linux_proc::started_here(e.pid);
            members.push_back({e.pid, std::move(fd), !own});
        }
        if (!found) break;
    }
}

}  // namespace

std::expected<std::optional<int>, std::error_code> try_reap(pid_t pid) {
    auto ended = TRY(peek_exit(pid));
    if (!ended) return std::optional<int>();
    linux_proc::end_rest_of_tree(pid);
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == 0) return std::optional<int>();
        if (r == pid) {
            linux_proc::note_reaped(pid);
            linux_proc::forget_tree_mark(pid);
            return std::optional<int>(status);
        }
        if (errno != EINTR) return std::unexpected(last_error());
    }
}

std::error_code wait_until_exited(pid_t pid) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) return last_error();
    }
    return {};
}

std::expected<bool, std::error_code> wait_until_exited_for(pid_t pid, std::chrono::milliseconds limit) {
    // The child is not reaped yet, so its pid still names it.
    UniqueFd pidfd(open_pidfd(pid));
    if (!pidfd) return std::unexpected(last_error());
    struct pollfd watch = {pidfd.get(), POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        const int got = ::poll(&watch, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
        if (got > 0) return true;
        if (got == 0) return false;
        if (errno != EINTR) return std::unexpected(last_error());
    }
}

std::expected<std::optional<int>, std::error_code> peek_exit(pid_t pid) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG) != 0) {
        if (errno != EINTR) return std::unexpected(last_error());
    }
    if (info.si_pid == 0) return std::optional<int>();
    if (info.si_code == CLD_EXITED) return std::optional<int>(W_EXITCODE(info.si_status & 0xff, 0));
    int status = info.si_status & 0x7f;
    if (info.si_code == CLD_DUMPED) status |= WCOREFLAG;
    return std::optional<int>(status);
}

std::error_code kill_child(pid_t pid) {
    if (pid <= 0) return std::make_error_code(std::errc::invalid_argument);
    if (::kill(pid, SIGKILL) != 0) return last_error();
    return {};
}

std::error_code become_child_subreaper() {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) return last_error();
    return {};
}

void reap_adopted_orphans() {
    // Only an ended child can be reaped: while none is waiting, the look at
    // every process of the system (a while on a busy machine) is skipped.
    siginfo_t ended{};
    if (::waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid == 0) return;
    const pid_t self = ::getpid();
    const pid_t own_group = ::getpgrp();
    for (const auto& e : linux_proc::read_process_table()) {
        // A non-leader of a foreign group was never started by this process
        // (its own children lead their group or share this one's), so no
        // owner here waits for it. Adopted leaders (a member that called
        // setsid, a killed supervisor's program) are reaped by the tree kill
        // that stops them.
        if (e.ppid != self || e.state != 'Z' || e.pgrp == e.pid || e.pgrp == own_group) continue;
        if (auto fd = open_verified(e)) reap_pidfd(fd.get());
    }
}

void stop_every_child(std::chrono::milliseconds limit) {
    std::vector<PendingTreeKill::Member> members;
    {
        auto hold = linux_proc::hold_for_sweep();
        const pid_t self = ::getpid();
        const pid_t own_group = ::getpgrp();
        std::map<pid_t, std::uint64_t> known;
        freeze_members(known, members, [&](const std::vector<ProcEntry>& table) {
            // Every child started here or adopted, with its descendants; the
            // libraries' own helpers in this process's group are theirs to end.
            std::set<pid_t> children;
            for (const auto& e : table) {
                if (e.ppid == self && (e.pgrp != own_group || linux_proc::started_here(e.pid))) children.insert(e.pid);
            }
            return tree_members(table, 0, false, children);
        });
        for (auto& m : members) signal_pidfd(m.pidfd.get(), SIGKILL);
    }
    ignore_failure(wait_tree_kill(PendingTreeKill(std::move(members)), limit),
                   "the process ends next; what outlives the bound is left to init");
}

std::expected<PendingTreeKill, std::error_code> start_tree_kill(pid_t root) {
    if (root <= 1 || root == ::getpid()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    std::vector<PendingTreeKill::Member> members;
    UniqueFd root_fd(open_pidfd(root));
    if (!root_fd) {
        if (errno == ESRCH) return PendingTreeKill();
        return std::unexpected(last_error());
    }
    auto root_entry = linux_proc::read_process(root);
    if (!root_entry) return PendingTreeKill();
    const bool group = root_entry->pgrp == root && root_entry->pgrp != ::getpgrp();
    const auto mark = linux_proc::tree_mark_of(root, root_entry->start_time);
    // Which processes carry the mark, each looked at once per kill.
    std::map<std::pair<pid_t, std::uint64_t>, bool> mark_seen;
    auto marked_in = [&](const std::vector<ProcEntry>& table) {
        std::set<pid_t> marked;
        if (!mark) return marked;
        const pid_t self = ::getpid();
        for (const auto& e : table) {
            if (e.pid == root || e.pid == self) continue;
            // A member inherited the mark from the tree, so it started after
            // the root: the environment of an older process is not read.
            if (e.start_time < root_entry->start_time) continue;
            auto [it, fresh] = mark_seen.try_emplace({e.pid, e.start_time}, false);
            if (fresh) it->second = linux_proc::carries_tree_mark(e.pid, *mark);
            if (it->second) marked.insert(e.pid);
        }
        return marked;
    };

    std::map<pid_t, std::uint64_t> known{{root, root_entry->start_time}};
    // A tree in a control group of its own: every member is in it, and one
    // write kills them all, those that fork meanwhile included.
    if (auto cgroup = linux_proc::tree_cgroup_of(root, root_entry->start_time)) {
        for (pid_t pid : cgroup->members()) {
            if (pid == root || known.contains(pid)) continue;
            auto entry = linux_proc::read_process(pid);
            if (!entry) continue;
            auto fd = open_verified(*entry);
            if (!fd) continue;
            known[pid] = entry->start_time;
            members.push_back({pid, std::move(fd), true});
        }
        cgroup->kill_all();
    }

    // A supervisor that was killed left its tree to this process: what this
    // process adopted since it started is that tree's (the trees of
    // supervisors still running are adopted by them, not here).
    const bool supervisor_gone =
        root_entry->state == 'Z' && linux_proc::tree_root_is_supervisor(root, root_entry->start_time);
    std::unique_lock<std::shared_mutex> sweep;
    if (supervisor_gone) sweep = linux_proc::hold_for_sweep();
    auto seeds_in = [&](const std::vector<ProcEntry>& table) {
        auto seeds = marked_in(table);
        if (supervisor_gone) {
            for (const auto& e : linux_proc::adopted_children(table)) {
                if (e.start_time >= root_entry->start_time) seeds.insert(e.pid);
            }
        }
        return seeds;
    };

    // Freeze first, then kill.
    if (group) ::killpg(root, SIGSTOP);
    signal_pidfd(root_fd.get(), SIGSTOP);
    freeze_members(known, members, [&](const std::vector<ProcEntry>& table) {
        return tree_members(table, root, group, seeds_in(table));
    });

    if (group) ::killpg(root, SIGKILL);
    signal_pidfd(root_fd.get(), SIGKILL);
    for (auto& m : members) signal_pidfd(m.pidfd.get(), SIGKILL);
    members.insert(members.begin(), PendingTreeKill::Member{root, std::move(root_fd), false});
    return PendingTreeKill(std::move(members));
}

std::error_code wait_tree_kill(PendingTreeKill&& pending, std::chrono::milliseconds limit) {
    auto& members = pending.members();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<bool> ended(members.size(), false);
    std::error_code result;
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<std::size_t> index;
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (ended[i]) continue;
            fds.push_back({members[i].pidfd.get(), POLLIN, 0});
            index.push_back(i);
        }
        if (fds.empty()) break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result = std::make_error_code(std::errc::timed_out);
            break;
        }
        int n = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        if (n < 0) {
            if (errno == EINTR) continue;
            result = last_error();
            break;
        }
        for (std::size_t k = 0; k < fds.size(); ++k) {
            if (fds[k].revents != 0) ended[index[k]] = true;
        }
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (ended[i] && members[i].reap) reap_pidfd(members[i].pidfd.get());
    }
    reap_adopted_orphans();
    return result;
}

}  // namespace savrun::platform

namespace savrun::platform::linux_proc {

namespace {

// What is left of an ended tree gets this long to die; SIGKILL is not
// refused, so only a process stuck in the kernel outlives it.
constexpr std::chrono::milliseconds kRestOfTreePatience{2'000};

}  // namespace

void end_rest_of_tree(pid_t root) {
    auto entry = read_process(root);
    if (!entry || !tree_mark_of(root, entry->start_time)) return;
    // A tree in a control group of its own is the group: no member can
    // leave it, so its own count says whether anything is left, and the
    // process table is not read (a while on a busy machine, at every end).
    if (auto cgroup = tree_cgroup_of(root, entry->start_time)) {
        const auto populated = cgroup->populated();
        if (populated && !*populated) return;
        if (populated) {
            // Those adopted by this process are reaped once they have ended.
            std::vector<UniqueFd> listed;
            for (pid_t pid : cgroup->members()) {
                if (pid == root) continue;
                if (auto member = read_process(pid))
                    if (auto fd = open_verified(*member)) listed.push_back(std::move(fd));
            }
            cgroup->kill_all();
            const bool emptied = cgroup->wait_empty(kRestOfTreePatience);
            for (auto& fd : listed) reap_pidfd(fd.get());
            if (emptied) return;
        }
        // A group that cannot tell, or one that keeps a member: the sweep below.
    } else if (supervisor_emptied_tree(root, entry->start_time)) {
        // Its supervisor adopted, stopped and reaped every member before it
        // ended: nothing of the tree is left.
        return;
    }
    auto pending = start_tree_kill(root);
    if (pending) ignore_failure(wait_tree_kill(std::move(*pending), kRestOfTreePatience), "what is left of the tree is swept with its group");
}

}  // namespace savrun::platform::linux_proc
