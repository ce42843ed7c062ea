// What other subsystems may use of the agents' sign-ins: the running
// sign-ins, the caches of their state, and the writer of the Antigravity
// owner file.
#pragma once

#include "auth/agy_owner_writer.h"
#include "auth/auth_caches.h"
#include "auth/logins.h"
