// Stopping a process tree in two steps: start the stop of many trees first,
// then wait for each.
#pragma once

#include <cstdint>

#include "core/error.h"

namespace savrun::core {

// A started stop; dropping it without waiting lets it finish on its own.
struct PendingKill {
    std::uint32_t pid = 0;
    int error = 0;  // errno of the signal, 0 when it was sent
};

// Sends the kill to the process and its process group. Fails for ids that
// name no single process (0, 1, or beyond the id range) and for this
// process's own group.
TextResult<PendingKill> start_kill_tree(std::uint32_t pid);
// Success also when the process was already gone.
TextResult<void> wait_kill_tree(PendingKill pending);

}  // namespace savrun::core
