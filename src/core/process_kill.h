// Stopping a process with all its descendants, as one blocking call or as a
// start/wait pair so that one thread can stop many trees at once.
//
// The caller must keep `pid` from being reaped until the kill has started:
// it is its own child, or it was listed under the lock of a registry whose
// owners reap under that same lock (see core/profile_processes.h).
#pragma once

#include <cstdint>
#include <memory>

#include "base/error.h"
#include "platform/process_tree.h"

namespace savrun::core {

// A started kill. Copies share it; the first wait observes the deaths.
struct PendingKill {
    std::uint32_t pid = 0;
    std::shared_ptr<platform::PendingTreeKill> kill;
};

// Sends the kill at once; a process that no longer exists is no error. The
// result may be dropped without waiting: the signals are already sent.
Result<PendingKill> start_kill_tree(std::uint32_t pid);
// Waits until the tree has ended.
Result<void> wait_kill_tree(PendingKill pending);
Result<void> kill_tree_and_wait(std::uint32_t pid);

}  // namespace savrun::core
