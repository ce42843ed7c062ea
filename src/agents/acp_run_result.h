// The run result of a candidate agent's strict ACP turn.
#pragma once

#include <chrono>

#include "acp/acp.h"
#include "agents/run_result.h"

namespace savrun::agents {

// exitCode only when the agent ended on its own; the recorded error text in
// place of the collected standard error; the failure named by the turn's
// reason, else read from the error text and standard error; the answer's
// progress notes. No usage, tool uses or steps.
RunResult acp_run_result(const acp::AcpRunOutcome& outcome, std::chrono::steady_clock::time_point start);

}  // namespace savrun::agents
