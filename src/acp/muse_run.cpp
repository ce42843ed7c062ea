/*
 * Runs one agent process to its end and turns its output into a single outcome. run_muse_agent
 * builds the command, spawns it and gives each output pipe to a detached reader; both readers
 * write into one Shared block while the calling thread polls for exit, cancellation and the
 * limits. Standard output passes line by line through apply_muse_line, and the last lines of
 * standard error are kept to classify a failure. When supervision ends and the readers have had
 * their grace, the state is copied and decide weighs the runner's stop reason, the terminal event,
 * the exit code and the text.
 */
#include "acp/muse_run.h"

#include <array>
#include <limits>
#include <mutex>
#include <thread>

#include "acp/muse_run_internal.h"
#include "base/json_depth.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/detached_thread.h"
#include "core/process_kill.h"
#include "core/profile_child.h"
#include "core/profiles.h"
#include "platform/pipe_io.h"

namespace savrun::acp {

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr std::size_t kMaxLineBytes = 16 * 1024 * 1024;
constexpr std::size_t kStderrLines = 40;
constexpr std::size_t kMaxJsonDepth = 64;
constexpr std::chrono::milliseconds kPollEvery{100};
constexpr std::chrono::milliseconds kReaderGrace{5000};
constexpr std::chrono::seconds kKillGrace{10};
constexpr std::array<std::string_view, 5> kEfforts = {"low", "medium", "high", "xhigh", "max"};

// Stops at the largest value instead of wrapping round; comparing against max - b keeps the test
// itself from overflowing.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// A missing, fractional, non-numeric or negative value counts as 0. Unsigned values are read first
// because the largest would not fit the signed type.
std::uint64_t token_count(const Json& model, const char* key) {
    auto it = model.find(key);
    if (it == model.end() || !it->is_number_integer()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    const auto value = it->get<std::int64_t>();
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

std::optional<std::string> string_member(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Reads a pipe line by line until it ends, handing each line (without its
// "\n" or "\r\n", invalid UTF-8 replaced) to `on_line`. A line over the cap
// is cut there and the rest of it dropped; no line ends the reading, so the
// program never blocks on a full pipe.
void read_lines(int fd, const std::function<void(std::string)>& on_line) {
    std::array<char, 8192> chunk{};
    std::string line;
    bool dropping = false;
    auto deliver = [&] {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        on_line(base::utf8_lossy(line));
        line.clear();
    };
    for (;;) {
        auto n = platform::read_blocking(fd, chunk);
        if (!n || *n == 0) break;
        std::string_view rest(chunk.data(), *n);
        while (!rest.empty()) {
            const auto end = rest.find('\n');
            const auto piece = rest.substr(0, end);
            if (!dropping) {
                // Cannot go below zero, since no append passes the cap. A line of exactly the cap
                // is kept whole; one byte more, even in a later chunk, sets dropping until the
                // next line break.
                const auto room = kMaxLineBytes - line.size();
                line.append(piece.substr(0, room));
                if (piece.size() > room) dropping = true;
            }
            if (end == std::string_view::npos) break;
            deliver();
            dropping = false;
            rest.remove_prefix(end + 1);
        }
    }
    if (!line.empty()) deliver();
}

struct Shared {
    std::mutex mutex;  // over state; never held while calling the sink
    MuseStreamState state;
    // Apart from the state's mutex, so that the supervising thread can check for idleness while a
    // reader is applying a line. The clock starts when Shared is created, which covers a program
    // that prints nothing.
    std::mutex activity_mutex;  // over last_activity alone
    Clock::time_point last_activity = Clock::now();

    void touch() {
        std::lock_guard lock(activity_mutex);
        last_activity = Clock::now();
    }
    Clock::time_point last() {
        std::lock_guard lock(activity_mutex);
        return last_activity;
    }
};

std::string join_lines(const std::deque<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) {
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}

// The runner's own reason wins over whatever the agent reported. Without a terminal event, success
// takes exit code 0 and some text that is not blank. With one, it takes "completed" and exit code
// 0, so a completed run that exits with 1 is still a failure, explained by the event's reason or
// else by standard error.
MuseOutcome decide(MuseStreamState state, const std::optional<std::string>& reason, bool success) {
    const std::string stderr_text = join_lines(state.stderr_lines);
    MuseOutcome outcome;
    outcome.usage = state.usage;
    outcome.text = state.final_text ? *state.final_text : state.text;
    if (reason) {
        outcome.failure = *reason;
        outcome.detail = *reason;
    } else if (!state.status) {
        if (!success || base::trim_unicode_whitespace(state.text).empty()) {
            outcome.failure = classify_muse_failure(stderr_text);
            outcome.detail = stderr_text;
        }
    } else if (!(*state.status == "completed" && success)) {
        const std::string message = state.reason ? *state.reason : stderr_text;
        outcome.failure =
            *state.status == "cancelled" ? std::string("cancelled") : classify_muse_failure(message + "\n" + stderr_text);
        outcome.detail = message;
    }
    return outcome;
}

}  // namespace

Result<core::Command> muse_command(const MuseRunRequest& request) {
    auto command = TRY(core::muse_profile_env(request.program, request.identity));
    command.arg("exec")
        .arg("--json")
        .arg("--prompt-file")
        .arg(request.prompt_file.string())
        .arg("--workspace")
        .arg(request.workspace)
        .arg("--no-session-log")
        .arg("--no-foreign-personal-context")
        .arg("--disable-web-tools")
        .arg("--disable-request-user-input");
    // Without edits the terminal setting plays no part: writing and the shell are both off. With
    // edits, "project" adds no flag of its own, and any text other than "project" or "network"
    // turns the shell off.
    if (request.allow_edits) {
        command.arg("--disable-approval");
        if (request.terminal == "network") command.arg("--sandbox-network").arg("enabled");
        else if (request.terminal != "project") command.arg("--disable-shell");
    } else {
        command.arg("--disable-write").arg("--disable-shell");
    }
    if (request.model && !request.model->empty()) command.arg("--model").arg(*request.model);
    // An effort outside kEfforts is dropped without an error, and the command carries no
    // --reasoning-effort.
    if (request.effort) {
        for (auto effort : kEfforts)
            if (*request.effort == effort) command.arg("--reasoning-effort").arg(*request.effort);
    }
    command.stdin_mode(platform::StdioMode::Null)
        .stdout_mode(platform::StdioMode::Pipe)
        .stderr_mode(platform::StdioMode::Pipe);
    return command;
}

std::optional<std::string> apply_muse_line(MuseStreamState& state, std::string_view line) {
    const auto parsed = base::parse_json_within_depth<Json>(base::trim_unicode_whitespace(line), kMaxJsonDepth);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto type = string_member(*parsed, "payload_type");
    auto payload_it = parsed->find("payload");
    if (!type || payload_it == parsed->end() || !payload_it->is_object()) return std::nullopt;
    const Json& payload = *payload_it;
    if (*type == "run.output.delta") {
        auto text = string_member(payload, "text");
        if (!text) return std::nullopt;
        state.text += *text;
        return text;
    }
    if (*type == "run.usage") {
        auto models = payload.find("models");
        if (models == payload.end() || !models->is_array()) return std::nullopt;
        // Starts from the earlier total, so several usage events add up. Reasoning counts as
        // output: one model with 100 output and 20 reasoning tokens and another with 50 output add
        // 170. An empty list still leaves a usage of zeros rather than none.
        MuseUsage usage = state.usage.value_or(MuseUsage{});
        for (const auto& model : *models) {
            if (!model.is_object()) continue;
            usage.input = saturating_add(usage.input, token_count(model, "input_tokens"));
            usage.cached = saturating_add(usage.cached, token_count(model, "cached_tokens"));
            usage.output = saturating_add(usage.output, token_count(model, "output_tokens"));
            usage.output = saturating_add(usage.output, token_count(model, "reasoning_tokens"));
        }
        state.usage = usage;
        return std::nullopt;
    }
    constexpr std::string_view kTerminal = "run.terminal.";
    if (type->starts_with(kTerminal)) {
        auto terminal = string_member(payload, "terminal");
        // The payload's own word wins; without it the suffix serves, so run.terminal.completed
        // gives "completed". An empty text is not kept, and decide then falls back on the joined
        // deltas.
        state.status = terminal ? *terminal : type->substr(kTerminal.size());
        if (auto text = string_member(payload, "text"); text && !text->empty()) state.final_text = *text;
        auto reason = string_member(payload, "reason");
        // A later terminal event replaces the reason, even with none, but an earlier final text
        // stays unless a new one comes.
        state.reason = reason && !reason->empty() ? reason : std::nullopt;
    }
    return std::nullopt;
}

std::string classify_muse_failure(std::string_view text) {
    const auto lower = base::ascii_lower(text);
    auto has = [&](std::initializer_list<std::string_view> words) {
        for (auto word : words)
            if (lower.find(word) != std::string::npos) return true;
        return false;
    };
    // Tested before the limits, so a text with both 401 and 429 is "auth". The words must be in
    // lower case, because the text is lowered first.
    if (has({"missing meta credentials", "muse login", "unauthorized", "401", "not logged in"})) return "auth";
    if (has({"rate limit", "rate_limit", "quota", "too many requests", "429", "usage limit"})) return "limit";
    return "error";
}

Result<MuseOutcome> run_muse_agent(const MuseRunRequest& request) {
    const auto command = TRY(muse_command(request));
    auto child = TRY(core::spawn_guarded(request.identity, command, false));
    if (!child.stdout_pipe()) return std::unexpected(base::AppError::plain("sin stdout"));
    if (!child.stderr_pipe()) return std::unexpected(base::AppError::plain("sin stderr"));

    const auto started = Clock::now();
    // Shared ownership, because a reader may outlive this call: the waits for them are bounded.
    // The readers therefore hold copies and must not capture request or a local by reference, and
    // the sink can still be called after the return.
    auto shared = std::make_shared<Shared>();
    auto sink = request.sink;
    // std::function wants copies: each reader shares its pipe end.
    auto out_fd = std::make_shared<platform::UniqueFd>(std::move(child.stdout_pipe()));
    auto err_fd = std::make_shared<platform::UniqueFd>(std::move(child.stderr_pipe()));
    auto out_end = TRY(core::start_detached([shared, sink, out_fd] {
        read_lines(out_fd->get(), [&](std::string line) {
            shared->touch();
            std::optional<std::string> delta;
            {
                std::lock_guard lock(shared->mutex);
                delta = apply_muse_line(shared->state, line);
            }
            if (delta && sink) sink(*delta);
        });
    }));
    auto err_end = TRY(core::start_detached([shared, err_fd] {
        read_lines(err_fd->get(), [&](std::string line) {
            shared->touch();
            std::lock_guard lock(shared->mutex);
            shared->state.stderr_lines.push_back(std::move(line));
            if (shared->state.stderr_lines.size() > kStderrLines) shared->state.stderr_lines.pop_front();
        });
    }));

    std::optional<std::string> reason;
    bool success = false;
    for (;;) {
        // Asked before the limits, so a process that has already ended counts by its exit code
        // even if the deadline passed in the same round.
        auto exited = TRY(child.try_wait());
        if (exited) {
            success = *exited == 0;
            break;
        }
        const auto now = Clock::now();
        // The first match is the reason: when the deadline and the idle limit have both passed,
        // the run is a "timeout". Output on either stream resets the idle clock.
        if (request.cancel && request.cancel->load()) reason = "cancelled";
        else if (now - started > request.timeout) reason = "timeout";
        else if (request.idle && now - shared->last() > *request.idle) reason = "stalled";
        if (reason) break;
        std::this_thread::sleep_for(kPollEvery);
    }
    if (reason) {
        ignore_failure(core::kill_tree_and_wait(child.pid()), "the wait below tells whether it ended");
        // Bounded: a process that outlives the kill is killed once more and
        // given up on; the reason stays the run's failure.
        const auto deadline = Clock::now() + kKillGrace;
        for (;;) {
            auto seen = child.try_wait();
            // A failed query ends the wait just as the exit does.
            if (!seen || *seen) break;
            if (Clock::now() >= deadline) {
                ignore_failure(core::start_kill_tree(child.pid()), "El proceso no terminó");
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // A reader still running after its grace finishes on its own.
    (void)out_end->wait_for(kReaderGrace);
    (void)err_end->wait_for(kReaderGrace);

    MuseStreamState state;
    {
        // Copied under the lock, since a reader past its grace may still be writing to the shared
        // state.
        std::lock_guard lock(shared->mutex);
        state = shared->state;
    }
    return decide(std::move(state), reason, success);
}

}  // namespace savrun::acp
