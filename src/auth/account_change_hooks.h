// What the sign-in code does when core changes the account or the
// Antigravity owner: registered once at start-up, before any account is set.
#pragma once

namespace savrun::auth {

// On every change of account: the agents' sign-in caches are emptied, and
// the owner recorded by the old profile store is carried over for the
// account signing in. On every change of what the Antigravity owner file
// says: Antigravity's cached sign-in state is forgotten.
void register_account_change_hooks();

}  // namespace savrun::auth
