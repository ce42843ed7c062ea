// What other subsystems may use of the ACP connections: the Antigravity ACP
// folders and switch, Muse Code's install folder, and the registry of the ACP
// server processes.
#pragma once

#include "acp/agy_acp.h"
#include "acp/muse.h"
#include "acp/server_pids.h"
