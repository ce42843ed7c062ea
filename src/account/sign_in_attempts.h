// The counter that orders sign-in attempts, and the flag that stops a
// waiting OAuth sign-in. Both are process-wide atomics, read and written
// without a lock.
//
// Every sign-in attempt and every switch takes the next number at its start
// and is refused when it is about to commit and the counter has moved on: a
// newer attempt, a cancel, a sign-out, a switch or a forget came first.
#pragma once

#include <cstdint>

namespace savrun::account {

// Advances the counter and answers the new value: the attempt's number.
std::uint64_t next_sign_in_attempt();
// True while no later attempt or invalidation advanced the counter.
bool sign_in_attempt_is_current(std::uint64_t attempt);

// What a cancel, sign-out, switch or forget does to running sign-ins:
// advances the counter, then raises the OAuth cancel flag (in this order,
// so a flow that sees the flag also sees the new number).
void invalidate_sign_ins();

// The OAuth sign-in's cancel flag.
bool oauth_cancel_requested();
void raise_oauth_cancel();
void clear_oauth_cancel();

}  // namespace savrun::account
