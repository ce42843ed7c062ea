// What the shutdown reaches of the local backend: the registry of the
// processes its runners start and the three flags of its set-up.
#pragma once

#include <atomic>

#include "core/pid_registry.h"

namespace savrun::local_supabase {

// LOCAL_SB_PIDS: the backend vendor's command-line tool and the other
// processes the local backend's runners start. Owner: process-wide.
core::PidRegistry& local_sb_pids();

struct SetupFlags {
    // LOCAL_SB_SETUP_RUNNING: set while a set-up runs.
    std::atomic<bool> running{false};
    // LOCAL_SB_CANCEL: asks the running set-up to stop; cleared when one starts.
    std::atomic<bool> cancel{false};
    // LOCAL_SB_SETUP_CLOSED: set once by the shutdown; no set-up starts after.
    std::atomic<bool> closed{false};
};
SetupFlags& setup_flags();

}  // namespace savrun::local_supabase
