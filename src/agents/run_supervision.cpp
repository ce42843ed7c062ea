#include "agents/run_supervision.h"

#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <thread>
#include <utility>

#include "agents/antigravity_output.h"
#include "agents/assistant_text_line.h"
#include "agents/claude_output.h"
#include "agents/codex_output.h"
#include "agents/parsed_output.h"
#include "agents/run_events_internal.h"
#include "agents/step_texts.h"
#include "agents/tool_events.h"
#include "agents/tool_uses.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/agy_owner.h"
#include "core/burst.h"
#include "core/process_kill.h"
#include "core/stderr_line.h"
#include "platform/pipe_io.h"
#include "platform/process_tree.h"

namespace savrun::agents {

namespace {

using nlohmann::json;
using core::AgentKind;
using core::TrackedProcess;
using core::start_detached;

// A pipe holds 64 KiB: a flood is read a pipe's worth at a time, so that
// its events are queued and their sender woken once for many lines.
constexpr std::size_t kReadChunk = 64 * 1024;

constexpr std::string_view kStderrStream = "stderr";

std::uint64_t millis_since(RunClock::time_point started) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(RunClock::now() - started).count();
    return elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);
}

// One holder of the tracked record for the life of a thread's work, let go
// also when the work is dropped without having run.
class TrackedHold {
public:
    explicit TrackedHold(const std::shared_ptr<TrackedProcess>& tracked) : tracked_(tracked ? tracked->hold() : nullptr) {}
    ~TrackedHold() {
        if (tracked_) tracked_->release();
    }
    TrackedHold(const TrackedHold&) = delete;
    TrackedHold& operator=(const TrackedHold&) = delete;

private:
    std::shared_ptr<TrackedProcess> tracked_;
};

// The checks every emission of a tracked run makes beyond its account.
EmitGuard emit_guard(const ReaderContext& context) {
    if (!context.tracked) return {};
    return [tracked = context.tracked, user = context.run.identity.user_id] {
        return core::check_agy_owner(user).allowed() && !tracked->cancelled();
    };
}

// The answer text a line carries, by agent.
std::optional<std::string> line_chunk(AgentKind agent, const json& value) {
    if (agent == AgentKind::Antigravity) return antigravity_text_delta(value);
    if (!value.is_object()) return std::nullopt;
    const auto* type = string_member(value, "type");
    if (!type) return std::nullopt;
    if (agent == AgentKind::Claude) {
        if (*type != "assistant") return std::nullopt;
        auto message = value.find("message");
        if (message == value.end() || !message->is_object()) return std::nullopt;
        auto content = message->find("content");
        if (content == message->end() || !content->is_array()) return std::nullopt;
        std::optional<std::string> chunk;
        for (const auto& element : *content) {
            const auto* kind = string_member(element, "type");
            const auto* text = string_member(element, "text");
            if (!kind || *kind != "text" || !text) continue;
            if (!chunk) chunk.emplace();
            *chunk += *text;
        }
        return chunk;
    }
    if (agent == AgentKind::Codex) {
        if (*type != "item.completed") return std::nullopt;
        auto item = value.find("item");
        if (item == value.end()) return std::nullopt;
        const auto* item_type = string_member(*item, "type");
        const auto* text = string_member(*item, "text");
        if (!item_type || *item_type != "agent_message" || !text) return std::nullopt;
        return *text;
    }
    return std::nullopt;
}

// "8 MiB", or "64 KiB" for a bound under a mebibyte.
std::string size_text(std::size_t bytes) {
    if (bytes >= 1024 * 1024) return std::to_string(bytes / (1024 * 1024)) + " MiB";
    return std::to_string(bytes / 1024) + " KiB";
}

void note_truncation(const ReaderContext& context, std::string_view stream, std::size_t cap) {
    if (context.truncation_noted->exchange(true)) return;
    core::write_stderr_line("savrun: la salida de la ejecución " + context.run.run_id + " superó " + size_text(cap) +
                            " en " + std::string(stream) + "; se conserva solo el final");
}

void note_step(const ReaderContext& context, std::string text) {
    const RunStep step{StepKind::Warn, StepLevel::Warn, std::move(text), std::nullopt, std::nullopt};
    record_run_steps(context.run, context.started, std::span(&step, 1), *context.log, emit_guard(context));
}

// Says once per run and stream that a line was cut: a warning step.
void note_cut_line(const ReaderContext& context, std::string_view stream) {
    note_step(context, "Una línea de " + std::string(stream) + " del agente pasaba de " +
                           size_text(kMaxOutputLineBytes) + ": se conserva solo su inicio");
}

std::string stream_cut_text(std::string_view stream, std::size_t cap) {
    return "La salida de " + std::string(stream) + " del agente pasaba de " + size_text(cap) +
           ": se conserva solo su final";
}

// Says once per run and stream, as it happens, that the stream passed what
// the run keeps of it: a warning step.
void note_cut_stream(const ReaderContext& context, std::string_view stream, std::size_t cap) {
    note_step(context, stream_cut_text(stream, cap));
}

// A stream's text kept only by its end says so where it begins: the note
// stays with the answer even when the run's step log is full.
void mark_cut_stream(std::string& text, const StreamBuffer& buffer, std::string_view stream) {
    if (buffer.cut_front()) text.insert(0, "[" + stream_cut_text(stream, buffer.cap()) + "]\n");
}

// The start of `text`, at most `bytes` of it, ending before a character;
// true when something was cut.
bool keep_start(std::string& text, std::size_t bytes) {
    if (text.size() <= bytes) return false;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    text.shrink_to_fit();
    return true;
}

// The answer's text, and an error the agent gave as its answer, keep their
// start up to kAnswerTextBytes; the run says so.
void bound_answer(ParsedOutput& parsed, const ReaderContext& context) {
    const std::string cut_text =
        "La respuesta del agente pasaba de " + size_text(kAnswerTextBytes) + ": se conserva solo su inicio";
    // Said where it ends, as the stream's cut is said where it begins.
    const auto bound = [&](std::string& text) {
        if (!keep_start(text, kAnswerTextBytes)) return false;
        text += "\n\n[" + cut_text + "]";
        return true;
    };
    bool cut = bound(parsed.text);
    if (parsed.error) cut = bound(*parsed.error) || cut;
    if (cut) note_step(context, cut_text);
}

// Reads the pipe line by line (a line feed ends a line) until its end, a
// read failure or the tracked record's cancellation. A line longer than
// kMaxOutputLineBytes keeps its start, ended with a line feed, and the rest
// of it is dropped unread. Each decoded line goes to `handle` whole, then
// into the buffer, which may keep only its end.
void read_lines(int fd, const ReaderContext& context, StreamBuffer& buffer, std::string_view stream,
                const std::function<void(std::string_view)>& handle) {
    const std::size_t line_cap = kMaxOutputLineBytes;
    std::vector<char> chunk(kReadChunk);
    std::string pending;
    // The rest of a cut line is being dropped.
    bool cutting = false;
    bool cut_noted = false;
    bool stream_cut_noted = false;
    auto take_line = [&](std::string_view raw) -> bool {
        if (context.tracked && context.tracked->cancelled()) return false;
        // Checked once: a valid line goes on as it was read, without a copy.
        std::string repaired;
        const std::string_view line = base::is_valid_utf8(raw) ? raw : std::string_view(repaired = base::utf8_lossy(raw));
        handle(line);
        if (buffer.append(line)) {
            note_truncation(context, stream, buffer.cap());
            if (!buffer.tail_only() && !std::exchange(stream_cut_noted, true))
                note_cut_stream(context, stream, buffer.cap());
        }
        return true;
    };
    for (;;) {
        auto n = platform::read_blocking(fd, chunk);
        if (!n || *n == 0) break;
        std::string_view data(chunk.data(), *n);
        // The events of one piece wake their senders once, after it.
        const core::Burst burst;
        while (!data.empty()) {
            const auto nl = data.find('\n');
            const bool ends = nl != std::string_view::npos;
            const auto piece = data.substr(0, ends ? nl + 1 : data.size());
            data.remove_prefix(piece.size());
            if (cutting) {
                cutting = !ends;
                continue;
            }
            // A whole line in the chunk is handed on without a copy.
            if (ends && pending.empty() && piece.size() <= line_cap) {
                if (!take_line(piece)) return;
                continue;
            }
            const std::size_t room = line_cap - std::min(line_cap, pending.size());
            if (piece.size() > room) {
                pending.append(piece.substr(0, room));
                pending += '\n';
                if (!take_line(pending)) return;
                pending.clear();
                if (!std::exchange(cut_noted, true)) note_cut_line(context, stream);
                cutting = !ends;
                continue;
            }
            pending.append(piece);
            if (ends) {
                if (!take_line(pending)) return;
                pending.clear();
            }
        }
    }
    if (!pending.empty()) take_line(pending);
}

void add_tool_uses(std::vector<ToolUse>& uses, AgentKind agent, const json& value) {
    for (auto& found : skill_and_mcp_uses_in_value(agent, value)) {
        auto it = std::find_if(uses.begin(), uses.end(),
                               [&](const ToolUse& use) { return use.kind == found.kind && use.key == found.key; });
        if (it == uses.end()) it = uses.insert(uses.end(), ToolUse{found.kind, std::move(found.key), 0});
        ++it->count;
    }
}

std::unique_ptr<OutputReader> output_reader(AgentKind agent) {
    switch (agent) {
        case AgentKind::Codex: return codex_output_reader();
        case AgentKind::Antigravity: return antigravity_output_reader();
        default: return claude_output_reader();
    }
}

}  // namespace

// ---- StreamBuffer -------------------------------------------------

bool StreamBuffer::append(std::string_view line) {
    std::lock_guard lock(mutex_);
    text_ += line;
    if (tail_) {
        const bool past_cap = total_ <= cap_ && total_ + line.size() > cap_;
        total_ += line.size();
        // Dropped in steps of at least the tail's size, at a character's start.
        if (text_.size() > 2 * *tail_) {
            std::size_t cut = text_.size() - *tail_;
            while (cut < text_.size() && (static_cast<unsigned char>(text_[cut]) & 0xC0) == 0x80) ++cut;
            text_.erase(0, cut);
        }
        return past_cap;
    }
    if (text_.size() <= cap_) return false;
    // A quarter of room is made at once, so a flood drops text in few large
    // steps rather than at every line; the cut falls after a line feed.
    const std::size_t keep = cap_ - cap_ / 4;
    std::size_t cut = text_.size() - keep;
    if (auto nl = text_.find('\n', cut); nl != std::string::npos && nl + 1 < text_.size()) {
        cut = nl + 1;
    } else {
        while (cut < text_.size() && (static_cast<unsigned char>(text_[cut]) & 0xC0) == 0x80) ++cut;
    }
    text_.erase(0, cut);
    front_dropped_ = true;
    return true;
}

void StreamBuffer::keep_tail(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    if (tail_) return;
    tail_ = std::max<std::size_t>(bytes, 1);
    total_ = text_.size();
    if (text_.size() > *tail_) {
        std::size_t cut = text_.size() - *tail_;
        while (cut < text_.size() && (static_cast<unsigned char>(text_[cut]) & 0xC0) == 0x80) ++cut;
        text_.erase(0, cut);
    }
    text_.shrink_to_fit();
}

bool StreamBuffer::tail_only() const {
    std::lock_guard lock(mutex_);
    return tail_.has_value();
}

bool StreamBuffer::cut_front() const {
    std::lock_guard lock(mutex_);
    return front_dropped_ && !tail_;
}

std::string StreamBuffer::copy() const {
    std::lock_guard lock(mutex_);
    return text_;
}

std::string StreamBuffer::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(text_, {});
}

// ---- ReadOutput ----------------------------------------------------------------

ReadOutput::ReadOutput(AgentKind agent) : agent_(agent), reader_(output_reader(agent)) {}

void ReadOutput::line(const json& value) {
    std::lock_guard lock(mutex_);
    reader_->line(value);
    add_tool_uses(uses_, agent_, value);
}

void ReadOutput::assistant_texts(std::optional<std::string_view> session_id, std::span<const std::string_view> texts) {
    std::lock_guard lock(mutex_);
    reader_->assistant_texts(session_id, texts);
}

bool ReadOutput::has_text() const {
    std::lock_guard lock(mutex_);
    return reader_->has_text();
}

ParsedOutput ReadOutput::take_parsed() {
    std::lock_guard lock(mutex_);
    return reader_->take_result();
}

std::vector<ToolUse> ReadOutput::tools_used() const {
    std::lock_guard lock(mutex_);
    return uses_;
}

// ---- Threads -----------------------------------------------------------------

std::string run_stdin_text(AgentKind agent, std::string_view prompt) {
    if (agent != AgentKind::Antigravity) return std::string(prompt);
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    line["event"] = "user";
    line["message"] = nlohmann::ordered_json::object();
    line["message"]["content"] = std::string(prompt);
    return line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

Result<std::shared_ptr<ThreadEnd>> spawn_stdin_writer(platform::UniqueFd pipe, std::string text,
                                                      std::shared_ptr<TrackedProcess> tracked) {
    auto hold = std::make_shared<TrackedHold>(tracked);
    auto fd = std::make_shared<platform::UniqueFd>(std::move(pipe));
    return start_detached([hold, fd, text = std::move(text)] {
        // A program that does not read its input is no failure of the run.
        ignore_failure(platform::write_all_blocking(fd->get(), text), "a child that closed its input answers nothing, which the read that follows reports");
        fd->reset();
    });
}

Result<StreamReader> spawn_stdout_reader(platform::UniqueFd pipe, const ReaderContext& context) {
    auto buffer = std::make_shared<StreamBuffer>(context.buffer_cap);
    auto hold = std::make_shared<TrackedHold>(context.tracked);
    auto fd = std::make_shared<platform::UniqueFd>(std::move(pipe));
    auto steps = std::make_shared<StepTexts>(context.agent);
    auto read = std::make_shared<ReadOutput>(context.agent);
    auto end = TRY(start_detached([hold, fd, buffer, steps, read, context] {
        const auto guard = emit_guard(context);
        bool tail_only = false;
        // Kept from line to line: the frequent text lines allocate nothing
        // to be read.
        AssistantTextLine text_line;
        std::vector<RunStep> text_steps;
        std::string chunk;
        read_lines(fd->get(), context, *buffer, kStdoutStream, [&](std::string_view line) {
            context.activity->last_activity.store(millis_since(context.started));
            // Claude Code's text lines are read without a JSON value; they
            // open no tool call and use no tool.
            if (context.agent == AgentKind::Claude && text_line.read(line)) {
                read->assistant_texts(text_line.session_id(), text_line.texts());
                if (!tail_only && read->has_text()) {
                    buffer->keep_tail(kOutputTailBytes);
                    tail_only = true;
                }
                text_steps.clear();
                steps->text_steps(text_line.texts(), text_steps);
                if (!text_steps.empty()) record_run_steps(context.run, context.started, text_steps, *context.log, guard);
                if (text_line.texts().empty()) return;
                // One text is the chunk as it is, without a copy.
                if (text_line.texts().size() == 1) return emit_run_stdout(context.run, text_line.texts()[0], guard);
                chunk.clear();
                for (const auto text : text_line.texts()) chunk += text;
                emit_run_stdout(context.run, chunk, guard);
                return;
            }
            auto value = read_json_line(line);
            if (!value) return;
            if (value->is_object()) {
                read->line(*value);
                // The answer has its text: of the raw output only its end
                // is still needed (for the failure check).
                if (!tail_only && read->has_text()) {
                    buffer->keep_tail(kOutputTailBytes);
                    tail_only = true;
                }
            }
            context.activity->open_tool_calls.fetch_add(open_tool_call_change(context.agent, *value));
            auto found = steps->line_steps(*value);
            if (!found.empty()) record_run_steps(context.run, context.started, found, *context.log, guard);
            emit_value_tool_uses(context.run, context.agent, *value, guard);
            if (auto chunk = line_chunk(context.agent, *value)) emit_run_stdout(context.run, *chunk, guard);
        });
        fd->reset();
    }));
    return StreamReader{std::move(end), std::move(buffer), std::move(read)};
}

Result<StreamReader> spawn_stderr_reader(platform::UniqueFd pipe, const ReaderContext& context) {
    auto buffer = std::make_shared<StreamBuffer>(std::min(context.buffer_cap, kStderrBufferCap));
    auto hold = std::make_shared<TrackedHold>(context.tracked);
    auto fd = std::make_shared<platform::UniqueFd>(std::move(pipe));
    auto end = TRY(start_detached([hold, fd, buffer, context] {
        const auto guard = emit_guard(context);
        read_lines(fd->get(), context, *buffer, kStderrStream, [&](std::string_view line) {
            context.activity->last_activity.store(millis_since(context.started));
            if (auto step = stderr_line_step(line, context.agent))
                record_run_steps(context.run, context.started, std::span(&*step, 1), *context.log, guard);
        });
        fd->reset();
    }));
    return StreamReader{std::move(end), std::move(buffer), nullptr};
}

// ---- The wait ----------------------------------------------------------------

WaitLimits wait_limits(std::optional<std::uint64_t> timeout_secs, std::optional<std::uint64_t> idle_secs) {
    WaitLimits limits;
    if (timeout_secs) limits.timeout = std::chrono::seconds(*timeout_secs);
    if (idle_secs && *idle_secs != 0) limits.idle = std::chrono::seconds(*idle_secs);
    return limits;
}

WaitOutcome supervise_run_process(core::ProfileChild& child, RunClock::time_point started, const WaitLimits& limits,
                                  const RunActivity& activity) {
    RunFailure outcome = RunFailure::Timeout;
    for (;;) {
        auto seen = child.try_wait();
        if (!seen) return WaitOutcome{std::nullopt, false, std::nullopt, seen.error().message()};
        if (*seen) {
            const auto code = static_cast<std::int32_t>(**seen);
            return WaitOutcome{code, code == 0, std::nullopt, std::nullopt};
        }
        const auto elapsed = millis_since(started);
        if (elapsed >= static_cast<std::uint64_t>(limits.timeout.count())) {
            outcome = RunFailure::Timeout;
            break;
        }
        if (limits.idle) {
            const auto last = activity.last_activity.load();
            const auto idle = elapsed > last ? elapsed - last : 0;
            auto limit = static_cast<std::uint64_t>(limits.idle->count());
            if (activity.open_tool_calls.load() >= 1) limit *= 3;
            if (idle >= limit) {
                outcome = RunFailure::Stalled;
                break;
            }
        }
        // Woken by the exit itself, so the run answers as soon as it ends.
        auto ended = platform::wait_until_exited_for(static_cast<platform::ProcessId>(child.pid()), limits.poll_every);
        if (!ended) std::this_thread::sleep_for(limits.poll_every);
    }

    // The kill waits at most 10 s for the tree; what still runs after that
    // is killed once more and given up on.
    ignore_failure(core::kill_tree_and_wait(child.pid()), "the exit check below tells");
    child.stdin_pipe().reset();
    auto seen = child.try_wait();
    if (!seen) return WaitOutcome{std::nullopt, false, outcome, seen.error().message()};
    if (!*seen) {
        ignore_failure(core::start_kill_tree(child.pid()), "the run is given up on either way");
        return WaitOutcome{std::nullopt, false, outcome, std::string(kProcessDidNotEnd)};
    }
    // Killed by us: the process gave no exit status of its own.
    return WaitOutcome{std::nullopt, false, outcome, std::nullopt};
}

// ---- Collection --------------------------------------------------------------

Result<std::string> collect_reader(const StreamReader& reader, bool tracked, std::chrono::milliseconds patience) {
    const bool ended = reader.end->wait_for(patience);
    if (tracked) {
        if (!ended) return std::unexpected(base::AppError("AGENTS_AGY_READER_UNCOLLECTED", "Lector de agy sin recoger"));
        if (reader.end->failed()) return std::unexpected(base::AppError::plain("Falló el lector del agente"));
    }
    // A reader that ended leaves its text; one still running keeps writing.
    return ended ? reader.buffer->take() : reader.buffer->copy();
}

Result<void> collect_writer(const ThreadEnd& writer, std::chrono::milliseconds patience) {
    if (!const_cast<ThreadEnd&>(writer).wait_for(patience))
        return std::unexpected(base::AppError("AGENTS_AGY_WRITER_UNCOLLECTED", "Escritor de agy sin recoger"));
    if (writer.failed()) return std::unexpected(base::AppError("AGENTS_AGY_WRITER_FAILED", "Falló el escritor de agy"));
    return {};
}

std::vector<ToolUse> count_tool_uses(AgentKind agent, std::string_view output) {
    std::vector<ToolUse> uses;
    for_each_output_object(output, [&](const json& value) { add_tool_uses(uses, agent, value); });
    return uses;
}

// ---- One followed process ----------------------------------------------------

Result<SupervisedOutput> supervise_agent(core::ProfileChild& child, const SupervisedRun& request, Runs& runs) {
    const auto& run_id = request.run.run_id;
    // Before the exit can be observed: the entry forgets the pid under its
    // lock before the child is reaped.
    child.on_exit_observed([&runs, run_id] { (void)runs.end_run_process(run_id); });
    runs.record_run_process(run_id, child.pid());
    const auto& tracked = child.tracked();

    std::shared_ptr<ThreadEnd> writer;
    if (child.stdin_pipe()) {
        writer = TRY(spawn_stdin_writer(std::move(child.stdin_pipe()), run_stdin_text(request.agent, request.prompt),
                                        tracked));
    }

    ReaderContext context;
    context.run = request.run;
    context.agent = request.agent;
    context.started = request.started;
    context.tracked = tracked;
    context.buffer_cap = request.buffer_cap;
    auto out_reader = TRY(spawn_stdout_reader(std::move(child.stdout_pipe()), context));
    auto err_reader = TRY(spawn_stderr_reader(std::move(child.stderr_pipe()), context));

    SupervisedOutput output;
    output.wait = supervise_run_process(child, request.started, wait_limits(request.timeout_secs, request.idle_secs),
                                        *context.activity);

    auto finish_failed = [&](base::AppError error) -> Result<SupervisedOutput> {
        (void)runs.end_run_process(run_id);
        return std::unexpected(std::move(error));
    };
    if (tracked) {
        // Nothing the agent left running may outlive its run.
        auto killed = core::kill_tree_and_wait(child.pid());
        auto out = collect_reader(out_reader, true, request.collect_patience);
        auto err = collect_reader(err_reader, true, request.collect_patience);
        if (!killed) return finish_failed(std::move(killed).error());
        if (!out) return finish_failed(std::move(out).error());
        if (!err) return finish_failed(std::move(err).error());
        if (writer) {
            if (auto written = collect_writer(*writer, request.collect_patience); !written)
                return finish_failed(std::move(written).error());
        }
        output.out = std::move(*out);
        output.err = std::move(*err);
        mark_cut_stream(output.out, *out_reader.buffer, kStdoutStream);
        mark_cut_stream(output.err, *err_reader.buffer, kStderrStream);
    } else {
        output.out = TRY(collect_reader(out_reader, false, request.collect_patience));
        output.err = TRY(collect_reader(err_reader, false, request.collect_patience));
        mark_cut_stream(output.out, *out_reader.buffer, kStdoutStream);
        mark_cut_stream(output.err, *err_reader.buffer, kStderrStream);
    }

    // Read line by line as the output came: nothing is read twice.
    output.parsed = out_reader.read->take_parsed();
    bound_answer(output.parsed, context);
    output.tools_used = out_reader.read->tools_used();
    output.steps = context.log->copy();
    output.cancelled = runs.end_run_process(run_id);
    return output;
}

}  // namespace savrun::agents
