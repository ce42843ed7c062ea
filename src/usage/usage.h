// What other subsystems may use of the usage subsystem: the account's
// Antigravity profile.
#pragma once

#include "usage/agy_profile.h"
