// What other subsystems may use of the ACP connections: the connection
// itself, the session runner and the MCP servers it offers a session, the
// outcome of the strict run of a one-shot prompt, the Antigravity ACP
// folders and switch, Antigravity's sign-in through its server, Muse Code's
// install folder and run, the registry of the ACP server processes, and the
// start-up registration of the route check.
#pragma once

#include "acp/adapter.h"
#include "acp/agy_acp.h"
#include "acp/agy_login.h"
#include "acp/connection.h"
#include "acp/muse.h"
#include "acp/muse_run.h"
#include "acp/route_check.h"
#include "acp/server_pids.h"
#include "acp/session.h"
#include "acp/session_servers.h"
#include "acp/strict_run.h"
