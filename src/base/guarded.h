// A value that is only reached under its own mutex.
#pragma once

#include <mutex>
#include <utility>

namespace savrun::base {

template <class T>
class Guarded {
public:
    // Runs `f` on the value while the mutex is held and answers what it
    // answers; `f` must not keep a reference to the value past its return.
    template <class F>
    decltype(auto) with_lock(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }
    template <class F>
    decltype(auto) with_lock(F&& f) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }

private:
    mutable std::mutex mutex_;
    T value_;
};

}  // namespace savrun::base
