// One agent run through an ACP server: start the server, open a session in
// the project folder with the run's MCP servers, optionally authenticate and
// set a mode and a model, send the prompt as one turn while the agent's
// text and steps stream out, watch for cancellation, an idle stall and the
// deadline, and turn the end of the turn into an outcome class.
//
// Threads of one session: the caller's (the whole sequence), a watchdog
// (200 ms) and, during the prompt, a cancel watcher (100 ms), both joined
// before the runner returns; the connection's writer, standard-error
// reader and session reader, which end with the server's pipes after the
// stop and are awaited for a bounded time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "acp/server_pids.h"
#include "acp/session_servers.h"
#include "core/command.h"
#include "core/identity.h"
#include "core/run_step.h"

namespace savrun::acp {

// A piece of the agent's text as it arrives.
using TextSink = std::function<void(std::string_view)>;
// A list of steps handed to the run in one call.
using StepSink = std::function<void(std::span<const core::RunStep>)>;

struct AcpSessionConfig {
    std::string cwd;
    std::string prompt;
    std::vector<std::string> allowed_commands;
    std::vector<McpLaunchEntry> mcp_servers;
    std::vector<SessionConnector> connectors;
    // session/set_model when present and not empty.
    std::optional<std::string> model;
    std::optional<std::string> auth_method_id;
    // session/set_mode (or set_config_option) when present, even empty.
    std::optional<std::string> mode;
    // With an identity the server starts as the account's process; without
    // one it is a plain child in ACP_SERVER_PIDS.
    std::optional<core::Identity> identity;
    // The run's deadline, counted from the runner's start.
    std::chrono::milliseconds timeout{1'800'000};
    std::optional<std::chrono::milliseconds> idle_limit;
    StepSink step_sink;  // empty: no steps
    bool edits_allowed = false;
    bool commands_allowed = false;
    bool fetch_allowed = false;
    bool mode_as_config_option = false;
    // How long an agent that ignores session/cancel after a user's cancel
    // keeps its server before it is stopped: short, so that a cancel is
    // answered within a second whatever the agent does.
    std::chrono::milliseconds cancel_grace{500};
};

// What the caller hands the runner besides the config.
struct AcpSessionLaunch {
    core::Command server;
    // Where a server started without an identity is registered.
    AcpServerPids* server_pids = nullptr;
    std::shared_ptr<std::atomic<bool>> cancel;
    TextSink text_sink;
};

struct AcpSessionOutcome {
    std::optional<std::uint64_t> used;
    std::string text;
    std::string failure;  // empty when none
    std::optional<std::string> stop_reason;
    // None for success, else "error", "cancelled", "stalled", "timeout",
    // "auth" or "limit".
    std::optional<std::string> outcome;
};

// Never fails: a failure to start, a protocol error or a refusal is an
// outcome. Returns once the server is stopped.
AcpSessionOutcome run_acp_session(const AcpSessionLaunch& launch, const AcpSessionConfig& config);

}  // namespace savrun::acp
