// Work on a thread of its own that is never joined by force: its owner
// learns when it has ended (and whether it failed) and may give up waiting,
// leaving a thread blocked on a pipe that another process still holds to end
// by itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "base/error.h"

namespace savrun::core {

// The end of a detached thread, observed without joining it.
class ThreadEnd {
public:
    void finish(bool failed);
    // Waits at most `limit` for the end; answers whether it came.
    bool wait_for(std::chrono::milliseconds limit);
    bool failed() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    bool finished_ = false;
    bool failed_ = false;
};

// Runs `work` on a new detached thread; the answer tells when it has ended
// (after `work` and what it held are let go). A thread that cannot be
// created fails with "No se pudo crear un hilo de la ejecución: " and the
// system's reason, and `work` never runs.
Result<std::shared_ptr<ThreadEnd>> start_detached(std::function<void()> work);

}  // namespace savrun::core
