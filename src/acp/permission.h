// The answers to an ACP agent's requests during a session: each permission
// request is judged against the run's limits (reading always, editing and
// fetching by switch, shell commands only when commands are allowed and
// every program they start is listed, connector tools when the request
// names a connector the agent was given), and a refusal is shown as a
// warning step. Also the session's standard-error reader and its line
// capture.
//
// The shell screening is deliberately narrow: it reads the command line
// with a small lexer of its own and refuses whatever it cannot review
// (command substitution, sub-shells, unclosed quotes, assignments in front
// of a program other than NODE_ENV and CI).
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
#include <variant>
#include <vector>

#include "acp/connection_internal.h"
#include "acp/session.h"
#include "acp/session_state.h"
#include "core/run_step.h"

namespace savrun::acp {

enum class PermissionDecision { Allow, Refuse, Dismiss };

// The screening's verdict on a shell command.
struct CommandCheck {
    enum class Kind { Allowed, Unknown, Unreviewable, NotListed };
    Kind kind = Kind::Unknown;
    std::string program;  // NotListed only: the program as written (trimmed)

    static CommandCheck allowed() { return {Kind::Allowed, {}}; }
    static CommandCheck unknown() { return {Kind::Unknown, {}}; }
    static CommandCheck unreviewable() { return {Kind::Unreviewable, {}}; }
    static CommandCheck not_listed(std::string program) { return {Kind::NotListed, std::move(program)}; }

    friend bool operator==(const CommandCheck&, const CommandCheck&) = default;
};

// The run's limits the handler judges against.
struct PermissionLimits {
    std::vector<std::string> allowed_commands;
    std::vector<SessionConnector> connectors;
    bool edits_allowed = false;
    bool commands_allowed = false;
    bool fetch_allowed = false;
};

// What the handler of one session works with.
struct SessionRequestContext {
    PermissionLimits limits;
    std::shared_ptr<SessionShared> shared;
    StepSink step_sink;  // empty: refusals are silent
};

// The shell command of a tool call: rawInput's "command", "cmd" or
// "commandLine", the first that is a non-blank text or a non-empty list of
// texts whose first is not blank.
std::optional<ToolCommand> tool_call_command(const Json& tool_call);

// Allowed when every program of the command is listed ("cd" always is);
// Unknown without a command; Unreviewable for shell syntax the lexer does
// not review or an assignment that may change what runs.
CommandCheck check_tool_command(const Json& tool_call, std::span<const std::string> allowed_commands);
CommandCheck check_command_line(std::string_view line, std::span<const std::string> allowed_commands);
// Allowed or NotListed: a program given with a folder never passes; ".exe",
// ".cmd" and ".bat" are dropped before the comparison.
CommandCheck check_program(std::string_view program, std::span<const std::string> allowed_commands);

PermissionDecision decide_permission(const Json& params, const PermissionLimits& limits);

// {"outcome": {"outcome": "cancelled"}}
Json cancelled_outcome();

// The answer to one request of the server (on the session's reader thread).
AcpOutcome handle_session_request(const SessionRequestContext& context, const std::string& method, const Json& params);

// The session's standard error: each line (decoded, trimmed at its end) to
// capture_line, until its end or a read failure.
void session_stderr_loop(AcpLineReader& reader, SessionShared& shared);

}  // namespace savrun::acp
