// What the shutdown reaches of the local backend: the registry of the
// processes its runners start and the three flags of its set-up. Each is one
// object, created at start-up and kept by the shell for the whole process.
#pragma once

#include <atomic>

#include "core/pid_registry.h"

namespace savrun::local_supabase {

// LOCAL_PIDS: the backend vendor's command-line tool and the other
// processes the local backend's runners start (run_local_command registers
// each child under the lock in which it is created and reaps it under it).
class LocalSbPids : public core::PidRegistry {};

struct SetupFlags {
    // LOCAL_SB_SETUP_RUNNING: set while a set-up runs.
    std::atomic<bool> running{false};
    // LOCAL_SB_CANCEL: asks the running set-up to stop; cleared when one starts.
    std::atomic<bool> cancel{false};
    // LOCAL_SB_SETUP_CLOSED: set once by the shutdown; no set-up starts after.
    std::atomic<bool> closed{false};
};

}  // namespace savrun::local_supabase
