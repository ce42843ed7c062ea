// Following an agent's process once it has started: the prompt written to
// its standard input, two reader threads that turn its output into live
// events, steps and the collected text, the wait with a deadline and an
// idle limit, and the collection of what the readers gathered.
//
// Threads of one followed process: the caller's (launch, the wait,
// collection), a prompt writer and the two readers. The writer and readers
// are never joined by force: collection waits a bounded time for them and
// lets a reader whose pipe another process still holds run on by itself.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/parsed_output.h"
#include "agents/run_events.h"
#include "agents/run_result.h"
#include "agents/run_steps.h"
#include "agents/runs.h"
#include "base/error.h"
#include "core/agent_kind.h"
#include "core/detached_thread.h"
#include "core/profile_child.h"
#include "platform/unique_fd.h"

namespace savrun::agents {

// Signs of life of a run, written by the readers and read by the wait.
struct RunActivity {
    // Milliseconds from the run's start to the last line read on either stream.
    std::atomic<std::uint64_t> last_activity{0};
    // Tool calls started and not finished; may drift below 0.
    std::atomic<std::int64_t> open_tool_calls{0};
};

// What one run keeps of an agent's standard output and of its standard
// error: whole up to these sizes, past them only the end (so the final
// result line and the last errors still read), and the run says so in a
// warning step and at the start of the kept text. With the answer's own
// text bounded (kAnswerTextBytes), one run's answer stays under 16 MiB.
// Lines are read whole up to kMaxOutputLineBytes whatever is kept of them.
inline constexpr std::size_t kStreamBufferCap = 8 * 1024 * 1024;
inline constexpr std::size_t kStderrBufferCap = 4 * 1024 * 1024;

// The collected text of one output stream. Its reader is the only writer;
// the lock is taken once per line and for the copy.
class StreamBuffer {
public:
    explicit StreamBuffer(std::size_t cap = kStreamBufferCap) : cap_(cap) {}
    // Appends a line; answers true when older text had to be dropped past
    // the cap.
    bool append(std::string_view line);
    // From now on only about the last `bytes` are kept: what came before is
    // no longer needed.
    void keep_tail(std::size_t bytes);
    std::string copy() const;
    // The text, leaving the buffer empty (its reader has ended).
    std::string take();
    std::size_t cap() const { return cap_; }
    // Only a tail is kept: the text is no longer the answer's.
    bool tail_only() const;
    // Text was dropped from the front past the cap, and the text may still
    // be the answer's (not tail_only).
    bool cut_front() const;

private:
    mutable std::mutex mutex_;
    std::string text_;
    std::size_t cap_;
    std::optional<std::size_t> tail_;
    std::size_t total_ = 0;  // bytes appended in all, while only a tail is kept
    bool front_dropped_ = false;
};

// What the run keeps of an agent's standard output once its answer has a
// text of its own: more than the end that the failure check reads.
inline constexpr std::size_t kOutputTailBytes = 64 * 1024;

// The end of a writer or reader thread (core's, shared with the ACP
// connections).
using core::ThreadEnd;

// What both readers of one run share.
struct ReaderContext {
    RunContext run;
    core::AgentKind agent = core::AgentKind::Claude;
    RunClock::time_point started;
    std::shared_ptr<StepLog> log = std::make_shared<StepLog>();
    std::shared_ptr<RunActivity> activity = std::make_shared<RunActivity>();
    // Antigravity's record: its cancel flag stops the readers, and each
    // emission checks it and the owner of Antigravity.
    std::shared_ptr<core::TrackedProcess> tracked;
    // Standard output's; standard error keeps at most kStderrBufferCap of it.
    std::size_t buffer_cap = kStreamBufferCap;
    // The one truncation line a run writes to the application's log.
    std::shared_ptr<std::atomic<bool>> truncation_noted = std::make_shared<std::atomic<bool>>(false);
};

// What the standard-output reader read of the agent's JSON lines, as it
// read them: the result's reader and the skill and MCP uses.
struct ReadOutput {
    explicit ReadOutput(core::AgentKind agent);
    void line(const nlohmann::json& value);
    // See OutputReader::assistant_texts; such a line uses no tool.
    void assistant_texts(std::optional<std::string_view> session_id, std::span<const std::string_view> texts);
    // See OutputReader::has_text.
    bool has_text() const;
    // The result, once: what the reader holds is handed over.
    ParsedOutput take_parsed();
    std::vector<ToolUse> tools_used() const;

private:
    mutable std::mutex mutex_;  // taken once per line and for the copies
    core::AgentKind agent_;
    std::unique_ptr<OutputReader> reader_;
    std::vector<ToolUse> uses_;
};

struct StreamReader {
    std::shared_ptr<ThreadEnd> end;
    std::shared_ptr<StreamBuffer> buffer;
    // The standard-output reader's only.
    std::shared_ptr<ReadOutput> read;
};

// A line of an agent's output may hold this many bytes; a longer line keeps
// its start, and the run says that it was cut.
inline constexpr std::size_t kMaxOutputLineBytes = 16 * 1024 * 1024;

// The text written to the agent's standard input: for Antigravity the line
// {"event":"user","message":{"content":<prompt>}} and a line feed; for the
// others the prompt itself.
std::string run_stdin_text(core::AgentKind agent, std::string_view prompt);

// Writes `text` in one piece (a failed write is ignored), then closes the
// pipe. Holds the tracked record while it runs.
Result<std::shared_ptr<ThreadEnd>> spawn_stdin_writer(platform::UniqueFd pipe, std::string text,
                                                      std::shared_ptr<core::TrackedProcess> tracked);
// The standard-output reader: per line the steps, tool events and answer
// chunk, then the line into its buffer.
Result<StreamReader> spawn_stdout_reader(platform::UniqueFd pipe, const ReaderContext& context);
// The standard-error reader: per line an error or warning step, then the
// line into its buffer; no chunks.
Result<StreamReader> spawn_stderr_reader(platform::UniqueFd pipe, const ReaderContext& context);

// The limits of the wait: a deadline (900 s without one) and an idle limit
// (none for 0 or none), tripled while a tool call is open.
struct WaitLimits {
    std::chrono::milliseconds timeout{900'000};
    std::optional<std::chrono::milliseconds> idle;
    std::chrono::milliseconds poll_every{150};
};
WaitLimits wait_limits(std::optional<std::uint64_t> timeout_secs, std::optional<std::uint64_t> idle_secs);

struct WaitOutcome {
    std::optional<std::int32_t> exit_code;
    bool success = false;  // ended by itself with status 0
    std::optional<RunFailure> outcome;  // Timeout or Stalled when the wait stopped it
    // Why the wait ended without a status, for the child's clean-up.
    std::optional<std::string> cleanup_message;
};

inline constexpr std::string_view kProcessDidNotEnd = "El proceso no terminó";

// Waits for the child, polling; at the deadline or idle limit kills its
// tree (a kill bounded at 10 s, then once more without waiting) and reports
// the outcome, never as a success.
WaitOutcome supervise_run_process(core::ProfileChild& child, RunClock::time_point started, const WaitLimits& limits,
                                  const RunActivity& activity);

// The reader's text once it ended, or after 5 s the text so far. A tracked
// (Antigravity) reader still running then fails the run with
// AGENTS_AGY_READER_UNCOLLECTED, and one that failed with "Falló el lector
// del agente".
Result<std::string> collect_reader(const StreamReader& reader, bool tracked,
                                   std::chrono::milliseconds patience = std::chrono::seconds(5));
// Antigravity's writer, given 5 s: AGENTS_AGY_WRITER_UNCOLLECTED when it
// has not ended, AGENTS_AGY_WRITER_FAILED when it failed.
Result<void> collect_writer(const ThreadEnd& writer, std::chrono::milliseconds patience = std::chrono::seconds(5));

// How often each (kind, key) of skill and MCP use shows in the output, in
// the order first seen.
std::vector<ToolUse> count_tool_uses(core::AgentKind agent, std::string_view output);

// One followed agent process: its run, prompt and limits.
struct SupervisedRun {
    RunContext run;
    core::AgentKind agent = core::AgentKind::Claude;
    std::string prompt;
    RunClock::time_point started;
    std::optional<std::uint64_t> timeout_secs;
    std::optional<std::uint64_t> idle_secs;
    std::size_t buffer_cap = kStreamBufferCap;
    std::chrono::milliseconds collect_patience{5000};
};

struct SupervisedOutput {
    WaitOutcome wait;
    std::string out;
    std::string err;
    // The standard output's JSON lines, read as they came.
    ParsedOutput parsed;
    std::vector<TimedStep> steps;
    std::vector<ToolUse> tools_used;
    bool cancelled = false;  // the run's cancel mark once the process ended
};

// Records the child for its run (a run cancelled meanwhile is killed at
// once), feeds it its prompt, reads it, waits for it and collects. The pid
// leaves the run's entry when the exit is first seen, before the child is
// reaped, so a later cancel kills nothing. Fails only for Antigravity's
// collection (the tracked tree kill, a reader or the writer).
Result<SupervisedOutput> supervise_agent(core::ProfileChild& child, const SupervisedRun& request, Runs& runs);

}  // namespace savrun::agents
