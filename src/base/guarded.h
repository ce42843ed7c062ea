// A value that is only ever touched under its own mutex.
//
// The lock is private, so the only way in is `with_lock`, which holds it for
// exactly the call it runs. Write the lock order beside each Guarded member,
// as for any other lock.
#pragma once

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

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace savrun::base
