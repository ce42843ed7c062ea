// The account subsystem's face: what the rest of the program may use of it.
//
// - Accounts: the subsystem's state, made and registered once by the shell
//   and handed to the commands (commands.h, the shell's alone).
// - The check of whether this process works against the local backend,
//   fixed at first use: what the folders of the data folder depend on,
//   handed to core at start-up (register_backend_check).
// - The backend's tables on behalf of an account, and its access tokens.
#pragma once

#include "account/access_token.h"
#include "account/accounts.h"
#include "account/backend_check.h"
#include "account/rest_executor.h"
