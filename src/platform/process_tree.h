// Observing a child's exit and stopping a whole process tree.
//
// Reaping rule: a started child is reaped only by its owner. A pid may be
// signalled only while it cannot have been reaped (and its number reused):
// by its owner, or under the lock of a registry that the owner must take to
// reap it. Processes that this one adopted from ended parents (see
// `become_child_subreaper`) have no owner; they are reaped here.
#pragma once

#include <chrono>
#include <functional>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/process.h"
#include "platform/unique_fd.h"

namespace savrun::platform {

// Reaps the child when it has ended: its raw wait status (see
// `exit_code_of`); none while it runs. Before a marked tree's root is
// reaped, whatever is left of its tree is stopped (bounded in time), so
// nothing it started outlives it; `wait_for_exit` does the same.
std::expected<std::optional<int>, std::error_code> try_reap(ProcessId pid);
// Blocks until the child has ended, without reaping it, so that the owner
// can then reap it with `try_reap` under its own lock.
std::error_code wait_until_exited(ProcessId pid);
// The same for at most `limit`: true once the child has ended (not reaped),
// false when the time ran out first.
std::expected<bool, std::error_code> wait_until_exited_for(ProcessId pid, std::chrono::milliseconds limit);
// Looks at the child without reaping it: its raw wait status once it has
// ended, none while it runs. The pid stays reserved for it until it is
// reaped, so it may still be signalled or named in a tree kill.
std::expected<std::optional<int>, std::error_code> peek_exit(ProcessId pid);
// SIGKILL for a child that has not been reaped yet.
std::error_code kill_child(ProcessId pid);

// Whether marked trees (SpawnSpec::mark_tree) are started in a control group
// of their own, which no member can leave: where the system delegates one
// to this process, unless turned off here (the fallback's tests do). A tree
// without one is found by process group, parent chain and mark.
void use_tree_groups(bool on);
bool tree_groups_in_use();

// Where a marked tree gets no control group, its first process is a small
// supervisor of its own: this program's executable `program`, started as
// "<program> --supervisor-arbol <this pid> <how> <tree's program> <argv…>"
// (see tree_supervisor.cpp). It
// adopts every descendant of its tree that loses its parent (a child
// subreaper), so that nothing of the tree can leave it, whatever it does to
// its session or environment; starts the tree's program with a parent-death
// signal; and at the tree's end, or when this process ends, stops and reaps
// every descendant. Set once at start-up by a program whose entry point
// plays the role (see `tree_supervisor_main`); without it, a tree without a
// group is found by process group, parent chain and mark only.
inline constexpr std::string_view kTreeSupervisorFlag = "--supervisor-arbol";
void use_tree_supervisor(std::string program);
// The same with this program's running file itself, which an installed
// update's swap of its folder does not take away.
void use_own_executable_as_tree_supervisor();
// The role itself, for the entry point when the first argument is the flag:
// answers the tree program's exit status (or ends by its signal).
int tree_supervisor_main(std::span<const std::string> args);
// Asks every supervisor of a tree still running to stop its tree and waits
// for them, at most `limit`: the application's exit, so that nothing of a
// tree it no longer tracks outlives it.
void stop_tree_supervisors(std::chrono::milliseconds limit);

// Stops what earlier instances that ended without stopping their trees left
// running in the trees' control groups (an instance killed with SIGKILL),
// and removes those groups. A group whose instance still runs is left alone.
// Called once at start-up; later starts of trees do it as well.
void end_stale_trees();

// Where trees get control groups, has this program's executable (the one
// `use_tree_supervisor` set) started as the watcher of this instance's
// groups: "<program> --tree-watcher <this pid>", which holds a pidfd of this
// process and, once it has ended (even by SIGKILL, which cleans up nothing),
// stops the members of the groups it made and removes them. It starts just
// before the first group is made (a start that makes none starts no second
// process); a watcher that cannot start is handed to `on_failure` then.
// Nothing where trees get no group (their supervisors see this process end).
// Called once at start-up, after `end_stale_trees`; fails only when there is
// no program to start.
inline constexpr std::string_view kTreeWatcherFlag = "--tree-watcher";
std::error_code watch_tree_groups(std::function<void(std::error_code)> on_failure = {});
// The role itself, for the entry point when the first argument is the flag.
int tree_watcher_main(std::span<const std::string> args);

// Makes this process the parent of every orphaned descendant, so that
// descendants that left their group stay in this process's tree (and are
// reaped here) instead of moving to init. Called once at start-up.
std::error_code become_child_subreaper();

// Reaps ended adopted orphans: non-leading members of a foreign process
// group whose parent went away. Children this process started (which lead
// their own group or share this one's) are never touched.
void reap_adopted_orphans();

// The application's exit: kills every child it started or adopted, with
// their descendants, and waits for them at most `limit` (its libraries'
// helpers, which share its process group, are theirs to end).
void stop_every_child(std::chrono::milliseconds limit);

// A tree kill whose signals have been sent; waiting observes the deaths.
class PendingTreeKill {
public:
    struct Member {
        ProcessId pid;
        UniqueFd pidfd;
        bool reap;  // an adopted descendant, reaped here once it has ended
    };
    PendingTreeKill() = default;
    explicit PendingTreeKill(std::vector<Member> members) : members_(std::move(members)) {}
    PendingTreeKill(PendingTreeKill&&) noexcept = default;
    PendingTreeKill& operator=(PendingTreeKill&&) noexcept = default;

    std::vector<Member>& members() { return members_; }

private:
    std::vector<Member> members_;
};

// Freezes, then kills with SIGKILL, `root`, its process group when it leads
// one, the processes that carry its tree's mark when it was started with one
// (see SpawnSpec::mark_tree: descendants whose parent chain ended, a double
// fork with setsid), what this process adopted since the root started when
// the root is a tree's supervisor that was killed (its tree fell to this
// process), and every process whose parent chain reaches the root or one of
// those (descendants that called setsid included). A root that no
// longer exists is no error and kills nothing. EINVAL for pid 0, 1 or this
// process. The caller guarantees that `root` has not been reaped.
std::expected<PendingTreeKill, std::error_code> start_tree_kill(ProcessId root);
// Waits until every killed process has ended, at most `limit`, and reaps the
// adopted ones; ETIMEDOUT when some outlive the limit.
std::error_code wait_tree_kill(PendingTreeKill&& pending, std::chrono::milliseconds limit);

}  // namespace savrun::platform
