#include "core/cli_runner.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <span>
#include <thread>

#include "core/child_env.h"
#include "core/profile_child.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/pipe_io.h"
#include "platform/process_tree.h"

namespace savrun::core {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kCycle{20};
constexpr std::size_t kTailChars = 300;

std::unexpected<base::AppError> plain(std::string text) { return std::unexpected(base::AppError::plain(std::move(text))); }

// Takes only what already waits in the pipe, so it never blocks.
Result<void> drain_pipe(int fd, std::string& buffer, std::span<char> scratch) {
    auto waiting = platform::bytes_waiting(fd);
    if (!waiting) return plain(base::io_error_text(waiting.error()));
    if (buffer.size() + *waiting > kCliOutputCap)
        return plain("Salida del proceso supera 4 MiB por canal");
    for (std::size_t left = *waiting; left > 0;) {
        auto n = platform::read_waiting(fd, scratch.first(std::min(left, scratch.size())));
        if (!n) return plain(base::io_error_text(n.error()));
        if (*n == 0) break;
        buffer.append(scratch.data(), *n);
        left -= *n;
    }
    return {};
}

// After the exit: a result produced across a change of account (or of
// Antigravity's owner) is refused.
Result<void> recheck_guard(const Identity& identity, bool owner_check) {
    TRY(require_identity(identity));
    if (owner_check) {
        auto access = require_identity_and_agy_owner(identity);
        if (!access.allowed()) return std::unexpected(access.refusal_error());
    }
    return {};
}

// A clock that reads earlier than the start has not expired; a deadline
// beyond what the clock can count never expires.
bool deadline_passed(Clock::time_point start, std::uint64_t deadline_seconds) {
    const auto now = Clock::now();
    if (now < start) return false;
    constexpr auto kLongest = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count();
    if (deadline_seconds >= static_cast<std::uint64_t>(kLongest)) return false;
    return now - start >= std::chrono::seconds(static_cast<std::int64_t>(deadline_seconds));
}

// The last `count` characters of a valid UTF-8 text.
std::string_view last_chars(std::string_view text, std::size_t count) {
    std::size_t begin = text.size();
    for (std::size_t seen = 0; begin > 0 && seen < count; ++seen) {
        do {
            --begin;
        } while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80);
    }
    return text.substr(begin);
}

}  // namespace

Result<CliOutput> run_cli_with_deadline(const Identity& identity, Command command, std::uint64_t deadline_seconds,
                                        bool owner_check) {
    command.stdout_mode(platform::StdioMode::Pipe)
        .stderr_mode(platform::StdioMode::Pipe)
        .creation_flags(CreationFlags{.no_console = true});
    auto child = TRY(spawn_guarded(identity, command, owner_check));
    // Declared after the child: on every return the read ends close first,
    // then the child is let go (its tree killed if it still runs).
    platform::UniqueFd out_pipe = std::move(child.stdout_pipe());
    platform::UniqueFd err_pipe = std::move(child.stderr_pipe());
    for (int fd : {out_pipe.get(), err_pipe.get()}) {
        if (auto err = platform::set_nonblocking(fd)) return plain(base::io_error_text(err));
    }

    CliOutput result;
    std::array<char, 8192> scratch;
    const auto start = Clock::now();
    for (;;) {
        TRY(require_identity(identity));
        if (auto cancelled = agy_owner_changed_error(child.tracked())) return std::unexpected(*cancelled);
        TRY(drain_pipe(out_pipe.get(), result.out, scratch));
        TRY(drain_pipe(err_pipe.get(), result.err, scratch));
        if (auto status = TRY(child.try_wait())) {
            result.status = *status;
            break;
        }
        if (deadline_passed(start, deadline_seconds))
            return plain("El proceso excedió su plazo de espera");
        // Woken by the exit itself, so a short run is not charged the rest
        // of a cycle; a pid that cannot be watched is waited for a cycle.
        const auto ended = platform::wait_until_exited_for(static_cast<platform::ProcessId>(child.pid()), kCycle);
        if (!ended) std::this_thread::sleep_for(kCycle);
    }

    // What the child wrote just before it ended.
    TRY(drain_pipe(out_pipe.get(), result.out, scratch));
    TRY(drain_pipe(err_pipe.get(), result.err, scratch));
    TRY(recheck_guard(identity, owner_check));
    if (auto cancelled = agy_owner_changed_error(child.tracked())) return std::unexpected(*cancelled);
    return result;
}

Result<std::string> run_cli_output_tail(const Identity& identity, Command command,
                                        std::uint64_t deadline_minutes) {
    apply_child_env(command);
    command.stdin_mode(platform::StdioMode::Null);
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    const auto seconds = deadline_minutes > kMax / 60 ? kMax : deadline_minutes * 60;
    auto output = TRY(run_cli_with_deadline(identity, std::move(command), seconds, false));

    const std::string text = base::utf8_lossy(output.out) + "\n" + base::utf8_lossy(output.err);
    std::string tail(last_chars(base::trim_unicode_whitespace(text), kTailChars));
    if (output.status != 0) return plain(std::move(tail));
    return tail;
}

}  // namespace savrun::core
