// The counter that orders sign-in attempts, and the flag that stops a
// waiting OAuth sign-in. Both are atomics, read and written without a lock.
//
// Every sign-in attempt and every switch takes the next number at its start
// and is refused when it is about to commit and the counter has moved on: a
// newer attempt, a cancel, a sign-out, a switch or a forget came first.
#pragma once

#include <atomic>
#include <cstdint>

namespace savrun::account {

class SignInAttempts {
public:
    // Advances the counter and answers the new value: the attempt's number.
    std::uint64_t next() { return generation_.fetch_add(1) + 1; }
    // True while no later attempt or invalidation advanced the counter.
    bool is_current(std::uint64_t attempt) const { return generation_.load() == attempt; }

    // What a cancel, sign-out, switch or forget does to running sign-ins:
    // advances the counter, then raises the OAuth cancel flag (in this
    // order, so a flow that sees the flag also sees the new number).
    void invalidate() {
        generation_.fetch_add(1);
        oauth_cancel_.store(true);
    }

    // The OAuth sign-in's cancel flag.
    bool oauth_cancel_requested() const { return oauth_cancel_.load(); }
    void raise_oauth_cancel() { oauth_cancel_.store(true); }
    void clear_oauth_cancel() { oauth_cancel_.store(false); }

private:
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<bool> oauth_cancel_{false};
};

}  // namespace savrun::account
