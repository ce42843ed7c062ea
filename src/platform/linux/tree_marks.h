// The marks of process trees (Linux only; used by the process layer).
//
// A child started with a mark carries "SAVRUN_ARBOL=<mark>" in its
// environment, and so does every descendant that keeps the environment it
// inherited. A tree kill looks the mark of its root up here and reads it
// from /proc/<pid>/environ, so it also finds the members that left both the
// root's process group and its parent chain (a double fork with setsid).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "platform/unique_fd.h"

namespace savrun::platform::linux_proc {

class TreeCgroup;

inline constexpr std::string_view kTreeMarkVariable = "SAVRUN_ARBOL";

// A mark no other tree of this process has: "<own pid>-<sequence>".
std::string new_tree_mark();
// Kept until the root is reaped; `start_time` tells a reused pid apart. The
// tree's control group, when it has one, is kept with it and removed when
// the root is forgotten.
// A root that is a tree's supervisor (see tree_supervisor.cpp) is kept with
// a pidfd, so that the application's exit can ask it to stop its tree.
// A supervisor's tree may come with the read end of its note that the tree
// is empty (see tree_supervisor.cpp).
void remember_tree_mark(pid_t root, std::uint64_t start_time, std::string mark,
                        std::shared_ptr<TreeCgroup> cgroup, bool supervisor, UniqueFd emptied_note = {});
std::optional<std::string> tree_mark_of(pid_t root, std::uint64_t start_time);
std::shared_ptr<TreeCgroup> tree_cgroup_of(pid_t root, std::uint64_t start_time);
void forget_tree_mark(pid_t root);
// Whether `root` was started as a tree's supervisor.
bool tree_root_is_supervisor(pid_t root, std::uint64_t start_time);
// Whether the ended supervisor at `root` noted that it stopped and reaped
// its whole tree: then nothing of it is left to look for.
bool supervisor_emptied_tree(pid_t root, std::uint64_t start_time);

// Stops what is left of a marked tree whose root has ended but is not
// reaped yet (so its pid still names it): the members of its control group,
// or else of its process group and those carrying its mark, bounded in time.
// Nothing for a root started without a mark.
void end_rest_of_tree(pid_t root);

// The executable that plays a tree's supervisor, once one is set.
std::optional<std::string> tree_supervisor_program();

// Whether the process's environment holds the mark. False when it cannot be
// read (another user's process, one that ended).
bool carries_tree_mark(pid_t pid, std::string_view mark);

}  // namespace savrun::platform::linux_proc
