// Control groups of process trees (Linux only; used by the process layer).
//
// Where the system delegates to this process the cgroup (v2) it runs in,
// every marked tree gets a group of its own below it, which the child is
// started in (or enters before it runs its program, on older kernels): no member can leave it, whatever it does to
// its session, parent chain or environment, and one write stops them all.
// Elsewhere there is none, and a tree kill finds members by group, parent
// chain and mark only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/unique_fd.h"

namespace savrun::platform::linux_proc {

// Runs `start` once, before the first group is made (the watcher of this
// instance's groups, `watch_tree_groups`): until then there is nothing of
// this instance's for it to stop. Groups made meanwhile wait for it.
void before_first_tree_group(std::function<void()> start);

class TreeCgroup {
public:
    // A new group of its own for one tree; none when cgroups are not
    // delegated here (or are turned off).
    static std::shared_ptr<TreeCgroup> make();
    ~TreeCgroup();
    TreeCgroup(const TreeCgroup&) = delete;
    TreeCgroup& operator=(const TreeCgroup&) = delete;

    // Write end of its "cgroup.procs": a child that writes "0" there enters
    // the group (async-signal-safe, for the time between fork and exec).
    int procs_fd() const { return procs_.get(); }
    // The group's folder, for a child started straight into it
    // (clone3 with CLONE_INTO_CGROUP), which spares the move.
    int folder_fd() const { return folder_.get(); }
    // The processes in it now.
    std::vector<pid_t> members() const;
    // Whether the process (not reaped yet) is in it.
    bool holds(pid_t pid) const;
    // Kills every member with SIGKILL, those forked meanwhile included.
    void kill_all() const;
    // Whether any process is in it, as its "cgroup.events" says (an ended
    // process that awaits its reaper is not); none when that cannot be read.
    std::optional<bool> populated() const;
    // Waits until no process is in it, at most `limit`; false when some
    // outlive it or the group cannot tell.
    bool wait_empty(std::chrono::milliseconds limit) const;

private:
    TreeCgroup(UniqueFd folder, UniqueFd procs, std::string name)
        : folder_(std::move(folder)), procs_(std::move(procs)), name_(std::move(name)) {}

    UniqueFd folder_;
    UniqueFd procs_;
    std::string name_;  // its folder's name below the parent group
};

// Whether trees get groups of their own: yes by default where delegated;
// the tests of the fallback turn it off for this process.
void use_tree_cgroups(bool on);
// Whether a group can be made here now.
bool tree_cgroups_available();
// Stops the members of the groups that instances which are gone left
// behind, and removes those groups (see `platform::end_stale_trees`).
void end_stale_tree_groups();
// Stops the members of the groups that the instance `instance` made in the
// group this process runs in (its own), and removes those groups: its
// watcher's work once it has ended.
void end_tree_groups_of(pid_t instance);

}  // namespace savrun::platform::linux_proc
