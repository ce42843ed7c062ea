#include "platform/linux/started_children.h"

#include <unistd.h>

#include <mutex>
#include <set>

namespace savrun::platform::linux_proc {

namespace {

struct StartedChildren {
    std::shared_mutex starts;
    std::mutex mutex;
    std::set<pid_t> pids;  // GUARDED_BY(mutex)
};

// Never freed: an owner may reap a child on a thread that outlives the
// destruction of the process's statics at exit.
StartedChildren& started() {
    static auto* table = new StartedChildren;
    return *table;
}

}  // namespace

std::shared_lock<std::shared_mutex> hold_for_start() { return std::shared_lock(started().starts); }

std::unique_lock<std::shared_mutex> hold_for_sweep() { return std::unique_lock(started().starts); }

void note_started(pid_t pid) {
    std::lock_guard lock(started().mutex);
    started().pids.insert(pid);
}

void note_reaped(pid_t pid) {
    std::lock_guard lock(started().mutex);
    started().pids.erase(pid);
}

bool started_here(pid_t pid) {
    std::lock_guard lock(started().mutex);
    return started().pids.contains(pid);
}

std::vector<ProcEntry> adopted_children(const std::vector<ProcEntry>& table) {
    const pid_t self = ::getpid();
    const pid_t own_group = ::getpgrp();
    std::vector<ProcEntry> out;
    std::lock_guard lock(started().mutex);
    for (const auto& e : table) {
        if (e.ppid == self && e.pgrp != own_group && !started().pids.contains(e.pid)) out.push_back(e);
    }
    return out;
}

}  // namespace savrun::platform::linux_proc
