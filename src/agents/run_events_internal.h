// The emissions of a run's live events (agents/run_events.h): the agent runs'
// own and their tests', no other subsystem's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agents/run_events.h"

namespace savrun::agents {

inline constexpr std::string_view kAgentOutputEvent = "agent-output";
inline constexpr std::string_view kAgentProcEvent = "agent-proc";
inline constexpr std::string_view kStdoutStream = "stdout";

// The text of a run's "agent-output" payload: {"identity", "runId",
// "stream", "chunk"}, in this order, the bytes base::json_text writes for it.
void append_agent_output_text(std::string& out, const core::Identity& identity, std::string_view run_id,
                              std::string_view stream, std::string_view chunk);
// The text of a run's "agent-proc" payload: {"identity", "runId", "at",
// then the step's fields}.
void append_agent_proc_text(std::string& out, const core::Identity& identity, std::string_view run_id,
                            std::uint64_t at, const RunStep& step);

// ---- "agent-tool": a skill or MCP server the agent is using -----------------
inline constexpr std::string_view kAgentToolEvent = "agent-tool";

struct AgentTool {
    core::Identity identity;
    std::string run_id;
    ToolKind kind = ToolKind::Skill;
    std::string key;  // the skill's or the server's name
};

// {"identity", "runId", "kind", "key"}, in this order.
nlohmann::ordered_json agent_tool_payload(const AgentTool& tool);
// No account check of its own: callers emit only while the run's account is
// current. Answers as the sink does.
inline auto emit_agent_tool(RunEventSink& events, const AgentTool& tool) {
    return events.emit(kAgentToolEvent, agent_tool_payload(tool));
}
// ---- end of "agent-tool" -----------------------------------------------------

// Emits one chunk of the run's answer as stream "stdout" while the run's
// account is the signed-in one (and the guard, when given, allows it);
// otherwise refuses with IDENTITY_CHANGED and sends nothing. An emission
// failure is answered with the sink's text.
Result<void> emit_run_chunk(const RunContext& run, std::string_view chunk, const EmitGuard& guard = {});

// The output sink handed to the routes that stream an answer.
ChunkSink run_stdout_sink(RunContext run);

// The same emission for callers that only drop what cannot be shown.
void emit_run_stdout(const RunContext& run, std::string_view chunk, const EmitGuard& guard = {});

// Stores the steps in the log (while it has room), all stamped with the
// milliseconds since `started`, then emits each as "agent-proc" whose
// account (and guard, when given) still allows it and that differs from the
// step emitted before it. A step is stored even when it is not emitted, and
// emitted even when the log is full.
void record_run_steps(const RunContext& run, RunClock::time_point started, std::span<const RunStep> steps,
                      StepLog& log, const EmitGuard& guard = {});

// A run's step log with the recorder that the transports call.
struct StepRecorder {
    std::shared_ptr<StepLog> log;
    RunClock::time_point started;
    std::function<void(std::span<const RunStep>)> record;
};

// A new, empty log whose clock starts now.
StepRecorder make_step_recorder(RunContext run);

}  // namespace savrun::agents
