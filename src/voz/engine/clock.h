// The clock of a live session: a value handed to the session and its
// threads, so that the waits and the rules in seconds can be run on a clock
// that tests move by hand.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>

namespace savrun::voz {

class Clock {
public:
    using Instant = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;
    virtual ~Clock() = default;
    virtual Instant now() const = 0;
    // A wait until `deadline` is about to begin: answers how long it really
    // blocks. The steady clock blocks until the deadline; a hand-moved clock
    // moves on to it at once.
    virtual std::chrono::nanoseconds wait_span(Instant deadline) = 0;
};

class SteadyClock final : public Clock {
public:
    Instant now() const override { return std::chrono::steady_clock::now(); }
    std::chrono::nanoseconds wait_span(Instant deadline) override {
        const auto left = deadline - now();
        return left > std::chrono::nanoseconds::zero() ? left : std::chrono::nanoseconds::zero();
    }
};

// A clock that stands still until it is moved, by hand or by a wait, which
// moves it to the wait's deadline and calls `on_wait` first.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Instant start = Instant{} + std::chrono::hours(1)) : now_(start) {}
    Instant now() const override {
        std::lock_guard hold(lock_);
        return now_;
    }
    std::chrono::nanoseconds wait_span(Instant deadline) override {
        if (on_wait) on_wait(deadline);
        std::lock_guard hold(lock_);
        if (deadline > now_) now_ = deadline;
        return std::chrono::nanoseconds::zero();
    }
    void advance(std::chrono::nanoseconds span) {
        std::lock_guard hold(lock_);
        now_ += span;
    }
    // Set before the clock is shared.
    std::function<void(Instant deadline)> on_wait;

private:
    mutable std::mutex lock_;  // Lock order: a leaf lock.
    Instant now_;
};

}  // namespace savrun::voz
