// Starting an agent's program for a run: not at all when the run was
// cancelled meanwhile, and for Claude Code without a stored API key only
// once its own status and initialize answers show that it uses the user's
// Claude subscription in the project folder (Claude Code's settings there
// could otherwise bill the run to an API account).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <variant>

#include "agents/run_result.h"
#include "agents/runs.h"
#include "base/error.h"
#include "core/agent_kind.h"
#include "core/command.h"
#include "core/identity.h"
#include "core/profile_child.h"

namespace savrun::agents {

// Why a run ended before its program was started.
struct RunNotLaunched {
    RunFailure failure = RunFailure::Cancelled;
    std::string message;

    friend bool operator==(const RunNotLaunched&, const RunNotLaunched&) = default;
};

// The outcome of the subscription check: confirmed, or not launched.
using SubscriptionCheck = std::optional<RunNotLaunched>;

// The reason of an error text for a message: its message without the code
// and params, at most 160 characters.
std::string error_reason(const base::AppError& error);

// Runs the status probe and, for the subscription method, the initialize
// probe, and reads them. Never fails: every problem is a refusal.
struct ProbeLimits {
    std::uint64_t status_seconds = 10;
    std::chrono::milliseconds initialize{10'000};
};
SubscriptionCheck check_claude_subscription(const std::filesystem::path& program, const std::filesystem::path& folder,
                                            const core::Identity& identity, const ProbeLimits& limits = {});

// Reads the "account" member of an initialize answer.
SubscriptionCheck read_initialize_account(const nlohmann::json& response);

struct LaunchRequest {
    std::string run_id;
    core::AgentKind agent = core::AgentKind::Claude;
    std::filesystem::path program;
    std::filesystem::path project;
    bool api_key_added = false;
    ProbeLimits limits;
};

// The started child (its three streams piped), or why it was not started;
// an error text when the start was refused (account changed, closing, the
// owner of Antigravity).
Result<std::variant<core::ProfileChild, RunNotLaunched>> launch_agent(core::Command& command, Runs& runs,
                                                                     const LaunchRequest& request,
                                                                     const core::Identity& identity);

}  // namespace savrun::agents
