// A registry of running child processes that a shutdown (and, for account
// processes, a change of account) can take out and stop at once, with a
// closing mark that refuses every start once the shutdown has begun.
//
// Processes are created outside the mutex, so independent starts run side by
// side, and a pid enters the set before its start returns to the owner. Only
// the owner reaps its child, and only under the mutex (`try_reap`, `wait`), so
// a pid listed under the mutex always names the process that was registered
// and never a reused number: kills are started from the callbacks that run
// under it. A take waits for the starts already under way, so each start
// either is registered before the take (and is taken) or begins after it (and
// meets the closing mark, if set). The callbacks may take only the locks that
// the registry's owner allows after its mutex.
#pragma once

#include <cstdint>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "base/error.h"

namespace savrun::core {

class PidRegistry {
public:
    // Runs `create` (without the lock) and registers the pid it gives; once
    // the closing mark is set, answers "Savrun se está cerrando" and creates
    // nothing.
    Result<std::uint32_t> start(const std::function<Result<std::uint32_t>()>& create);
    // Takes the pid out, calling `while_locked` before the lock is released;
    // false (and no call) when it was not registered.
    bool remove(std::uint32_t pid, const std::function<void()>& while_locked = {});
    // The owner's look at its child: reaps it if it has ended, then takes its
    // pid out, both under the lock. The raw wait status, or none while it
    // runs.
    Result<std::optional<int>> try_reap(std::uint32_t pid);
    // Blocks (without the lock) until the child has ended, then reaps it as
    // `try_reap` does.
    Result<int> wait(std::uint32_t pid);
    // Takes every pid out, setting the closing mark for good when asked, and
    // calls `while_locked` for each before the lock is released. Waits first
    // for the starts under way; none begins meanwhile.
    std::vector<std::uint32_t> take(bool set_closing, const std::function<void(std::uint32_t)>& while_locked = {});
    // The shutdown's take: closing mark set.
    std::vector<std::uint32_t> close(const std::function<void(std::uint32_t)>& while_locked = {}) {
        return take(true, while_locked);
    }

    bool contains(std::uint32_t pid) const;
    bool closing() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;  // a start ended or a take finished
    std::set<std::uint32_t> pids_;
    std::size_t starting_ = 0;  // starts creating their process now
    std::size_t taking_ = 0;    // takes waiting for those
    bool closing_ = false;
};

}  // namespace savrun::core
