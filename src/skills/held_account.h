// The identity checked, then the account held for a command's file work, so
// that an account change waits for it and files of an account no longer
// current are never touched.
#pragma once

#include <optional>
#include <utility>

#include "base/error.h"
#include "core/account_hold.h"
#include "core/identity.h"

namespace savrun::skills {

struct HeldAccount {
    core::Identity account;
    core::AccountHold hold;
};

inline Result<HeldAccount> hold_account(const std::optional<core::Identity>& identity) {
    auto account = TRY(core::require_identity(identity));
    auto hold = TRY(core::AccountHold::acquire(account));
    return HeldAccount{std::move(account), std::move(hold)};
}

}  // namespace savrun::skills
