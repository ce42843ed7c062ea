#include "account/sign_in_attempts.h"

#include <atomic>

namespace savrun::account {

namespace {

std::atomic<std::uint64_t> sign_in_generation{0};
std::atomic<bool> oauth_cancel{false};

}  // namespace

std::uint64_t next_sign_in_attempt() { return sign_in_generation.fetch_add(1) + 1; }

bool sign_in_attempt_is_current(std::uint64_t attempt) { return sign_in_generation.load() == attempt; }

void invalidate_sign_ins() {
    sign_in_generation.fetch_add(1);
    oauth_cancel.store(true);
}

bool oauth_cancel_requested() { return oauth_cancel.load(); }
void raise_oauth_cancel() { oauth_cancel.store(true); }
void clear_oauth_cancel() { oauth_cancel.store(false); }

}  // namespace savrun::account
