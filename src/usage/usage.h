// What other subsystems may use of the usage subsystem: the agents' usage
// reports and the account's Antigravity profile.
#pragma once

#include "usage/agent_usage.h"
#include "usage/agy_profile.h"
