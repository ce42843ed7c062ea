#include "agents/agy_acp_route.h"

#include "acp/acp.h"
#include "agents/acp_session_mcp.h"
#include "agents/agy_acp_route_internal.h"
#include "agents/run_events_internal.h"
#include "agents/run_options.h"

namespace savrun::agents {

std::optional<RunFailure> failure_class(const std::optional<std::string>& outcome) {
    if (!outcome) return std::nullopt;
    if (*outcome == "cancelled") return RunFailure::Cancelled;
    if (*outcome == "stalled") return RunFailure::Stalled;
    if (*outcome == "timeout") return RunFailure::Timeout;
    if (*outcome == "auth") return RunFailure::Auth;
    if (*outcome == "limit") return RunFailure::Limit;
    if (*outcome == "network") return RunFailure::Network;
    return RunFailure::Error;
}

acp::AcpSessionConfig agy_acp_session_config(const RouteCall& call) {
    const auto& request = call.request;
    acp::AcpSessionConfig config;
    config.cwd = request.cwd;
    config.prompt = request.prompt;
    config.allowed_commands = request.allowed_commands;
    config.model = valid_model_or_none(request.model);
    config.identity = call.account;
    config.timeout = call.overall;
    if (call.stall) config.idle_limit = *call.stall;
    config.edits_allowed = request.allow_edits;
    config.commands_allowed = false;
    config.fetch_allowed = true;
    return config;
}

RouteOutcome route_outcome_of(acp::AcpSessionOutcome outcome) {
    RouteOutcome route;
    route.output = std::move(outcome.text);
    route.failure = failure_class(outcome.outcome);
    route.detail = std::move(outcome.failure);
    // ACP reports the tokens the session's context holds: they count as
    // the run's input.
    if (outcome.used) route.usage = RunUsage{*outcome.used, 0, 0};
    return route;
}

Result<RouteOutcome> run_agy_acp_route(const RouteCall& call, acp::AcpServerPids* server_pids) {
    auto command = acp::agy_acp_command(call.account.user_id);
    if (!command) {
        RouteOutcome failed;
        failed.error = command.error();
        return failed;
    }
    auto recorder = make_step_recorder(call.events);
    acp::StepSink steps = [record = recorder.record](std::span<const RunStep> list) { record(list); };
    auto config = agy_acp_session_config(call);
    config.step_sink = steps;
    auto list = build_session_mcp_servers(call.request.mcp_servers, call.request.graph, call.account, steps,
                                          call.mcp_bearer);
    config.mcp_servers = std::move(list.entries);
    config.connectors = std::move(list.connectors);

    acp::AcpSessionLaunch launch{std::move(*command), server_pids, call.cancel,
                                 [run = call.events](std::string_view chunk) { emit_run_stdout(run, chunk); }};
    auto route = route_outcome_of(acp::run_acp_session(launch, config));
    route.steps = recorder.log->copy();
    return route;
}

}  // namespace savrun::agents
