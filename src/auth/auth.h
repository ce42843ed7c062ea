// What other subsystems may use of the agents' sign-ins: the running
// sign-ins, their status with its caches and probes, the writer of the
// Antigravity owner file, and the start-up registration of the
// account-change hooks. Its commands (the Antigravity ownership commands
// and the logout among them) come through auth/commands.h.
#pragma once

#include "auth/account_change_hooks.h"
#include "auth/agent_auth.h"
#include "auth/agy_owner_writer.h"
#include "auth/auth_caches.h"
#include "auth/auth_probes.h"
#include "auth/cli_auth_status.h"
#include "auth/login_events.h"
#include "auth/logins.h"
