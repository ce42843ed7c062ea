// What the program's start-up hands to core before any account is set (the
// account-change hooks of the sign-in code, the backend and ACP checks), for
// the tests that change accounts, use the account scope or read the
// Antigravity owner as the program does. Registered once per test binary.
#pragma once

#include "account/backend_check.h"
#include "acp/route_check.h"
#include "auth/account_change_hooks.h"

namespace savrun::test {

inline void register_start_up_hooks() {
    static const bool registered = [] {
        account::register_backend_check();
        acp::register_route_check();
        auth::register_account_change_hooks();
        return true;
    }();
    static_cast<void>(registered);
}

}  // namespace savrun::test
