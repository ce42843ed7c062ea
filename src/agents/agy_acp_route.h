// Antigravity through its ACP server: the run preparation's route for an
// Antigravity run while that switch is on. The server runs as the account's
// process in its own profile; the agent may read, edit only when the run
// allows edits, fetch, and never runs commands (the preparation keeps its
// terminal at none).
#pragma once

#include "acp/acp.h"
#include "agents/ollama_route.h"
#include "agents/run_preparation.h"
#include "base/error.h"

namespace savrun::agents {

// The route: the server command for the run's account (its failure is the
// route's failure text), the MCP list, the session, and its outcome.
Result<RouteOutcome> run_agy_acp_route(const RouteCall& call, acp::AcpServerPids* server_pids);

}  // namespace savrun::agents
