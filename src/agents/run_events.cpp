#include "agents/run_events.h"

#include <mutex>
#include <shared_mutex>

namespace savrun::agents {

namespace {

std::uint64_t millis_since(RunClock::time_point started) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(RunClock::now() - started).count();
    return elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);
}

std::uint64_t unix_millis_now() {
    const auto since_epoch =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return since_epoch < 0 ? 0 : static_cast<std::uint64_t>(since_epoch);
}

}  // namespace

nlohmann::ordered_json agent_output_payload(const AgentOutput& output) {
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    core::json_write_identity_field(payload, output.identity);
    payload["runId"] = output.run_id;
    payload["stream"] = output.stream;
    payload["chunk"] = output.chunk;
    return payload;
}

Result<void> emit_agent_output(RunEventSink& events, AgentOutput output) {
    return events.emit(kAgentOutputEvent, agent_output_payload(output));
}

Result<void> emit_agent_proc(RunEventSink& events, nlohmann::ordered_json payload) {
    return events.emit(kAgentProcEvent, std::move(payload));
}

// ---- "agent-tool" ------------------------------------------------------------
nlohmann::ordered_json agent_tool_payload(const AgentTool& tool) {
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    core::json_write_identity_field(payload, tool.identity);
    payload["runId"] = tool.run_id;
    payload["kind"] = tool_kind_name(tool.kind);
    payload["key"] = tool.key;
    return payload;
}
// ---- end of "agent-tool" -----------------------------------------------------

Result<void> emit_run_chunk(const RunContext& run, std::string_view chunk, const EmitGuard& guard) {
    // Held until the chunk is out, so that no change of account falls
    // between the check and the emission.
    std::shared_lock lock(core::current_account_lock());
    if (!core::identity_matches_locked(run.identity)) return std::unexpected(core::identity_changed_error());
    // The guard's own refusal is never shown; the chunk is only dropped.
    if (guard && !guard()) return std::unexpected(core::identity_changed_error());
    return emit_agent_output(*run.events,
                             AgentOutput{run.identity, run.run_id, std::string(kStdoutStream), std::string(chunk)});
}

ChunkSink run_stdout_sink(RunContext run) {
    return [run = std::move(run)](std::string_view chunk) { return emit_run_chunk(run, chunk); };
}

void emit_run_stdout(const RunContext& run, std::string_view chunk, const EmitGuard& guard) {
    ignore_failure(emit_run_chunk(run, chunk, guard), "a chunk nobody may see is dropped");
}

void record_run_steps(const RunContext& run, RunClock::time_point started, std::span<const RunStep> steps,
                      StepLog& log, const EmitGuard& guard) {
    const auto at = unix_millis_now();
    log.append(steps, millis_since(started));
    // The log's lock is released by now; the account's read lock comes next.
    for (const auto& step : steps) {
        if (!log.changes_shown(step)) continue;
        std::shared_lock lock(core::current_account_lock());
        if (!core::identity_matches_locked(run.identity)) continue;
        if (guard && !guard()) continue;
        nlohmann::ordered_json payload = nlohmann::ordered_json::object();
        core::json_write_identity_field(payload, run.identity);
        payload["runId"] = run.run_id;
        payload["at"] = at;
        write_step_fields(payload, step);
        ignore_failure(emit_agent_proc(*run.events, std::move(payload)), "the step stays in the log");
    }
}

StepRecorder make_step_recorder(RunContext run) {
    StepRecorder recorder;
    recorder.log = std::make_shared<StepLog>();
    recorder.started = RunClock::now();
    recorder.record = [run = std::move(run), log = recorder.log,
                       started = recorder.started](std::span<const RunStep> steps) {
        record_run_steps(run, started, steps, *log);
    };
    return recorder;
}

}  // namespace savrun::agents
