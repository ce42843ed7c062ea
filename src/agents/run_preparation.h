// The body of every agent run: between the checked request and the launch
// it checks the account, refuses the agents that may not run yet, registers
// the run, requires a live backend session, opens the code map, prepares
// the private folder (skills, cited results) and completes the prompt, then
// hands the run to its route and shapes the route's end into the result.
//
// Routes are rows of a table: Ollama's is built in; the run core, the ACP
// adapter session, Muse Code and Antigravity's ACP server attach their rows
// as their transports exist. A run whose route has no row is refused with
// AGENTS_ROUTE_UNAVAILABLE, never answered with a result made up here.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agents/mcp_bearer.h"
#include "agents/ollama_route.h"
#include "agents/private_copies.h"
#include "agents/run_events.h"
#include "agents/run_options.h"
#include "agents/run_request.h"
#include "agents/run_result.h"
#include "agents/runs.h"
#include "base/error.h"
#include "core/identity.h"
#include "core/pinned_dir.h"
#include "graph/graph.h"

namespace savrun::agents {

enum class RouteKind { RunCore, Ollama, AcpAdapter, Muse, AgyAcp };

// The project's code map, open while the run may read it.
using CodeMapFile = graph::OpenedGraphJson;

// What a route launches with.
struct RouteCall {
    // The completed request: its prompt carries the private folder's text.
    const RunRequest& request;
    // The private folder as shown to the agent, when the run has one.
    std::optional<std::string> private_dir;
    core::Identity account;
    RunContext events;
    Runs& runs;
    // The run core's only; closed before every other launch.
    const CodeMapFile* code_map = nullptr;
    // The in-process routes' cancel flag (see Runs::attach_in_process).
    std::shared_ptr<std::atomic<bool>> cancel;
    std::chrono::seconds overall{900};
    std::optional<std::chrono::seconds> stall;
    // The adapter routes' provider, key and address, read by the preparation.
    const ProviderCredentials* credentials = nullptr;
    // The routes' check of a connector's sign-in (the route table's).
    McpBearerCheck mcp_bearer{};
};

// The run core follows an agent program and makes the whole result itself;
// the in-process routes answer how they ended and the preparation makes
// the result. A route's error text refuses the run.
using CoreLaunch = std::function<Result<RunResult>(const RouteCall&)>;
using InProcessLaunch = std::function<Result<RouteOutcome>(const RouteCall&)>;

class RouteTable {
public:
    // Ollama's row only.
    RouteTable();

    void attach(RouteKind kind, CoreLaunch launch);
    void attach(RouteKind kind, InProcessLaunch launch);

    const CoreLaunch& core(RouteKind kind) const { return rows_[index(kind)].core; }
    const InProcessLaunch& in_process(RouteKind kind) const { return rows_[index(kind)].in_process; }

    // What the routes check a connector's sign-in with; none checks the
    // account alone.
    void set_mcp_bearer(McpBearerCheck bearer) { mcp_bearer_ = std::move(bearer); }
    const McpBearerCheck& mcp_bearer() const { return mcp_bearer_; }

private:
    struct Row {
        CoreLaunch core;
        InProcessLaunch in_process;
    };
    static std::size_t index(RouteKind kind) { return static_cast<std::size_t>(kind); }
    std::array<Row, 5> rows_;
    McpBearerCheck mcp_bearer_;
};

// What a run needs of the account's backend, handed over by the shell.
struct RunServices {
    // A fresh access token for the account (then dropped): no run starts for
    // an account whose backend session can no longer be refreshed.
    std::function<Result<void>(const core::Identity&)> backend_session;
    BackendRead read_rows;
    // Whether the account is signed in to Muse Code (none: never).
    std::function<bool(const core::Identity&)> muse_signed_in;
};

struct RunEnvironment {
    Runs& runs;
    std::shared_ptr<RunEventSink> events;
    RunServices services;
    const RouteTable& routes;
};

// The run to its end: the result whatever the outcome, or the error text of
// a refusal (or of the account having changed meanwhile, which drops the
// result). The registration, the code map and the private folder are
// released on every way out.
Result<RunResult> execute_run(const RunEnvironment& env, RunRequest request);

}  // namespace savrun::agents
