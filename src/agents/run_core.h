// The run core: one prepared run of Claude Code, Codex or the Antigravity
// CLI, driven through the agent's own program on the project folder and
// turned into the run result. It runs as one blocking job; the preparation
// registers the run before and removes it after.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "agents/agent_launch.h"
#include "agents/mcp_bearer.h"
#include "agents/run_events.h"
#include "agents/run_mcp_config.h"
#include "agents/run_request.h"
#include "agents/run_result.h"
#include "agents/runs.h"
#include "base/error.h"
#include "core/agent_kind.h"
#include "core/identity.h"

namespace savrun::agents {

// What the preparation hands the run core besides the request.
struct CoreRun {
    // Where the run's events go; its identity is the run's account.
    RunContext events;
    // The run's private folder as the agent is shown it.
    std::optional<std::string> private_dir;
    // The project's code map file, when the run uses it.
    std::optional<std::string> code_map;
};

// What the run core needs from floors it may not include, and its limits.
struct RunCoreServices {
    // The agent's program, or none (the installer's lookup).
    std::function<std::optional<std::filesystem::path>(core::AgentKind)> find_program;
    // Makes an OAuth connector's token current; a failure leaves it out.
    McpBearerCheck mcp_bearer;
    ProbeLimits probe_limits;
    std::chrono::milliseconds collect_patience{5000};
};

// The given program lookup and bearer (none: the account check alone).
RunCoreServices run_core_services(
    std::function<std::optional<std::filesystem::path>(core::AgentKind)> find_program, McpBearerCheck bearer = {});

// The job: one attempt, and for Antigravity one more without the effort
// when the first failed with "invalid model selection".
Result<RunResult> run_core_job(const RunRequest& request, const CoreRun& run, Runs& runs,
                               const RunCoreServices& services);

}  // namespace savrun::agents
