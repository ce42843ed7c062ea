// What the shutdown reaches of the local backend: the registry of the
// processes its runners start and the three flags of its set-up. Each is one
// object, created at start-up and kept by the shell for the whole process.
#pragma once

#include <atomic>
#include <memory>

#include "core/pid_registry.h"

namespace savrun::local_supabase {

// LOCAL_PIDS: the backend vendor's command-line tool and the other
// processes the local backend's runners start (run_local_command registers
// each child under the lock in which it is created and reaps it under it).
class LocalSbPids : public core::PidRegistry {};

class LocalSbEventSink;

struct SetupFlags {
    // SETUP_BUSY: set while a set-up runs (taken by SetupRun::begin with one
    // exchange, dropped after the set-up's last event).
    std::atomic<bool> running{false};
    // SETUP_CANCEL: asks the running set-up to stop; cleared when one is accepted.
    std::atomic<bool> cancel{false};
    // LOCAL_SB_CLOSING: set once by the shutdown; no set-up starts after.
    std::atomic<bool> closed{false};
    // Where the set-up's "local-sb" events go; handed over by the shell.
    std::shared_ptr<LocalSbEventSink> events;
};

}  // namespace savrun::local_supabase
