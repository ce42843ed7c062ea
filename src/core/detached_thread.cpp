/*
 * Runs work on a detached thread and reports its end through a ThreadEnd that the thread and the
 * caller share. Either side may let go first, because the shared pointer keeps the object alive
 * for the other.
 */
#include "core/detached_thread.h"

#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace savrun::core {

void ThreadEnd::finish(bool failed) {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        failed_ = failed;
    }
    ended_.notify_all();
}

bool ThreadEnd::wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, limit, [&] { return finished_; });
}

// Also false while the work is still running, so the answer means something only after wait_for
// has returned true.
bool ThreadEnd::failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
}

Result<std::shared_ptr<ThreadEnd>> start_detached(std::function<void()> work) {
    auto end = std::make_shared<ThreadEnd>();
    try {
        std::thread([end, work = std::move(work)]() mutable {
            bool failed = false;
            // An exception leaving a thread's function would terminate the whole program.
            try {
                work();
            } catch (...) {
                failed = true;
            }
            // The work's holds are let go before its end is announced.
            work = nullptr;
            end->finish(failed);
        }).detach();
    } catch (const std::system_error& e) {
        return std::unexpected(base::AppError::plain(std::string("No se pudo crear un hilo de la ejecución: ") + e.what()));
    }
    return end;
}

}  // namespace savrun::core
