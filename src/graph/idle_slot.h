// A value kept while it is used and dropped once it has not been for a
// while, its memory then handed back to the system: the loaded code map and
// the buffers of the last map read are large, and worth keeping only while
// questions keep coming.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "platform/memory.h"

namespace savrun::graph {

template <class T>
class IdleSlot {
public:
    explicit IdleSlot(std::chrono::milliseconds idle) : idle_(idle) {}
    IdleSlot(const IdleSlot&) = delete;
    IdleSlot& operator=(const IdleSlot&) = delete;
    ~IdleSlot() {
        expiry_.request_stop();
        if (expiry_.joinable()) expiry_.join();
    }

    // Runs fn(std::optional<T>&) under the slot's lock and answers what it
    // answers; the slot counts as used now.
    template <class Fn>
    decltype(auto) use(Fn&& fn) {
        std::lock_guard lock(mutex_);
        last_use_ = Clock::now();
        struct Watch {
            IdleSlot& slot;
            // Started when the slot holds a value and nobody watches it.
            ~Watch() {
                if (!slot.value_ || slot.watching_) return;
                // The previous watcher has left its loop (or there was none).
                if (slot.expiry_.joinable()) slot.expiry_.join();
                slot.watching_ = true;
                slot.expiry_ = std::jthread([&s = slot](std::stop_token stop) { s.expire(stop); });
            }
        } watch{*this};
        return std::forward<Fn>(fn)(value_);
    }

    bool holds() const {
        std::lock_guard lock(mutex_);
        return value_.has_value();
    }

private:
    using Clock = std::chrono::steady_clock;

    void expire(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        while (!stop.stop_requested()) {
            const auto deadline = last_use_ + idle_;
            if (Clock::now() >= deadline) {
                std::optional<T> dropped = std::exchange(value_, std::nullopt);
                watching_ = false;
                lock.unlock();
                // Whoever still holds a part of it frees that part later.
                dropped.reset();
                platform::release_free_memory();
                return;
            }
            // Nobody notifies: the deadline only moves later, and is read
            // again when it passes.
            changed_.wait_until(lock, stop, deadline, [] { return false; });
        }
    }

    const std::chrono::milliseconds idle_;
    mutable std::mutex mutex_;  // taken after the account lock
    std::condition_variable_any changed_;
    std::optional<T> value_;
    Clock::time_point last_use_{};
    std::jthread expiry_;  // runs while a value is held, ends with it
    bool watching_ = false;
};

}  // namespace savrun::graph
