#include "agents/run_events.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "agents/run_events_internal.h"
#include "base/json_limits.h"
#include "base/json_text.h"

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

// Room for what a run event's text holds besides its run id and its text.
constexpr std::size_t kRunHeadBytes = 256;

// {"identity":{"userId":…,"generation":…},"runId":…, the start every run
// event's text shares: written once for the run this thread last emitted
// for, which is the run of every line a reader thread reads.
void append_run_head(std::string& out, const core::Identity& identity, std::string_view run_id) {
    struct Head {
        core::Identity identity;
        std::string run_id;
        std::string text;
    };
    thread_local Head last;
    if (last.text.empty() || last.run_id != run_id || last.identity.generation != identity.generation ||
        last.identity.user_id != identity.user_id) {
        last.identity = identity;
        last.run_id = run_id;
        last.text = R"({"identity":{"userId":)";
        base::append_json_string_lossy(last.text, identity.user_id);
        last.text += R"(,"generation":)";
        last.text += std::to_string(identity.generation);
        last.text += R"(},"runId":)";
        base::append_json_string_lossy(last.text, run_id);
    }
    out += last.text;
}

// The text of one event, in a buffer this thread keeps (a text of its own
// should a sink emit again meanwhile); an outsized one gives its room back.
class EventText {
public:
    EventText() : borrowed_(!std::exchange(busy(), true)) {
        if (borrowed_) kept().clear();
    }
    ~EventText() {
        if (!borrowed_) return;
        if (kept().capacity() > 64 * 1024) std::string().swap(kept());
        busy() = false;
    }
    EventText(const EventText&) = delete;
    EventText& operator=(const EventText&) = delete;
    std::string& text() { return borrowed_ ? kept() : own_; }

private:
    static std::string& kept() {
        thread_local std::string buffer;
        return buffer;
    }
    static bool& busy() {
        thread_local bool in_use = false;
        return in_use;
    }
    bool borrowed_;
    std::string own_;
};

}  // namespace

void append_agent_output_text(std::string& out, const core::Identity& identity, std::string_view run_id,
                              std::string_view stream, std::string_view chunk) {
    append_run_head(out, identity, run_id);
    out += R"(,"stream":)";
    base::append_json_string_lossy(out, stream);
    out += R"(,"chunk":)";
    base::append_json_string_lossy(out, chunk);
    out += '}';
}

Result<void> RunEventSink::emit_text(std::string_view name, std::string_view payload_text) {
    auto payload = base::parse_json_bounded(payload_text);
    if (!payload) return std::unexpected(base::AppError::plain("Evento ilegible"));
    return emit(name, std::move(*payload));
}

void append_agent_proc_text(std::string& out, const core::Identity& identity, std::string_view run_id,
                            std::uint64_t at, const RunStep& step) {
    append_run_head(out, identity, run_id);
    out += R"(,"at":)";
    out += std::to_string(at);
    append_step_fields_text(out, step);
    out += '}';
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
    // Written as text at once: the payload is never built as a value.
    EventText event;
    std::string& text = event.text();
    text.reserve(kRunHeadBytes + run.run_id.size() + chunk.size());
    append_agent_output_text(text, run.identity, run.run_id, kStdoutStream, chunk);
    return run.events->emit_text(kAgentOutputEvent, text);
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
        EventText event;
        std::string& text = event.text();
        text.reserve(kRunHeadBytes + run.run_id.size() + step.text.size());
        append_agent_proc_text(text, run.identity, run.run_id, at, step);
        ignore_failure(run.events->emit_text(kAgentProcEvent, text), "the step stays in the log");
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
