// A value that is only ever touched under its own mutex.
//
// The lock is private, so the only way in is `with_lock`, which holds it for
// exactly the call it runs. Write the lock order beside each Guarded member,
// as for any other lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <type_traits>
#include <utility>

namespace savrun::base {

template <class T>
class Guarded {
public:
    Guarded() = default;
    template <class... Args>
    explicit Guarded(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}

    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Runs fn(value) under the lock and answers what it answers.
    template <class Fn>
    decltype(auto) with_lock(Fn&& fn) {
        std::lock_guard lock(mutex_);
        return std::forward<Fn>(fn)(value_);
    }
    template <class Fn>
    decltype(auto) with_lock(Fn&& fn) const {
        std::lock_guard lock(mutex_);
        return std::forward<Fn>(fn)(std::as_const(value_));
    }

    // Waits on `changed` (notified by whoever changes the value) until
    // pred(value) holds or the deadline passes; the lock is free meanwhile.
    // Answers the last pred.
    template <class Clock, class Duration, class Pred>
    bool wait_until(std::condition_variable& changed, std::chrono::time_point<Clock, Duration> deadline, Pred pred) {
        std::unique_lock lock(mutex_);
        return changed.wait_until(lock, deadline, [&] { return pred(std::as_const(value_)); });
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace savrun::base
