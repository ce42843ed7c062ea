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

// The session's settings for the run.
acp::AcpSessionConfig agy_acp_session_config(const RouteCall& call);

// The class an in-process runner named ("cancelled", "stalled", "timeout",
// "auth", "limit"; any other word is an error); none for none.
std::optional<RunFailure> failure_class(const std::optional<std::string>& outcome);

// How the session ended, as the preparation shapes a route's end.
RouteOutcome route_outcome_of(acp::AcpSessionOutcome outcome);

// The route: the server command for the run's account (its failure is the
// route's failure text), the MCP list, the session, and its outcome.
Result<RouteOutcome> run_agy_acp_route(const RouteCall& call, acp::AcpServerPids* server_pids);

}  // namespace savrun::agents
