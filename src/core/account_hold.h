// Holding the current account for reading while acting for it: an account
// change waits until the holder is done, and work begun for one account
// never lands in the next.
#pragma once

#include <shared_mutex>

#include "base/error.h"
#include "core/identity.h"

namespace savrun::core {

class AccountHold {
public:
    // Takes the current account's lock for reading; IDENTITY_CHANGED when the
    // account is no longer `identity` (user id and generation).
    static Result<AccountHold> acquire(const Identity& identity);

private:
    explicit AccountHold(std::shared_lock<std::shared_mutex> lock) : lock_(std::move(lock)) {}
    std::shared_lock<std::shared_mutex> lock_;
};

inline Result<AccountHold> AccountHold::acquire(const Identity& identity) {
    std::shared_lock lock(current_account_lock());
    if (!identity_matches_locked(identity)) return std::unexpected(identity_changed_error());
    return AccountHold(std::move(lock));
}

}  // namespace savrun::core
