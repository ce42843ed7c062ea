#include "usage/line_session.h"

#include <algorithm>
#include <array>
#include <deque>
#include <optional>

#include "base/json_depth.h"
#include "base/text.h"
#include "core/process_kill.h"
#include "core/profile_child.h"
#include "platform/pipe_io.h"

namespace savrun::usage {

namespace {

using Clock = std::chrono::steady_clock;

// The protocols' answers are shallow; a deeper line is no answer of theirs.
constexpr std::size_t kMaxLineDepth = 64;

Result<nlohmann::json> plain(std::string text) { return std::unexpected(base::AppError::plain(std::move(text))); }

// Splits the program's output into lines, within the output cap. Ends at the
// end of the output, a read error, a line that is not UTF-8 or the cap.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}

    bool ended() const { return ended_ && lines_.empty(); }

    std::optional<std::string> next_line() {
        if (lines_.empty()) return std::nullopt;
        std::string line = std::move(lines_.front());
        lines_.pop_front();
        return line;
    }

    // Waits until `until` for more output; false at the time-out.
    bool fill(Clock::time_point until) {
        if (ended_) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) return false;
        auto ready = platform::wait_readable(fd_, left);
        if (!ready) return finish();
        if (!*ready) return false;
        std::array<char, kLineSessionReadBytes> buffer;
        const std::size_t room = std::min(buffer.size(), kLineSessionMaxBytes - total_);
        auto count = platform::read_waiting(fd_, std::span<char>(buffer.data(), room));
        if (!count) return finish();
        if (*count == 0) {
            // The end of the output: a last line without "\n" still counts.
            if (!pending_.empty()) push(std::exchange(pending_, {}));
            return finish();
        }
        total_ += *count;
        pending_.append(buffer.data(), *count);
        std::size_t start = 0;
        for (std::size_t newline; !ended_ && (newline = pending_.find('\n', start)) != std::string::npos;
             start = newline + 1)
            push(pending_.substr(start, newline - start));
        pending_.erase(0, start);
        if (total_ >= kLineSessionMaxBytes) finish();
        return true;
    }

private:
    bool finish() {
        ended_ = true;
        pending_.clear();
        return true;
    }

    void push(std::string line) {
        if (ended_) return;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!base::is_valid_utf8(line)) {
            finish();
            return;
        }
        lines_.push_back(std::move(line));
    }

    int fd_;
    std::size_t total_ = 0;
    std::string pending_;
    std::deque<std::string> lines_;
    bool ended_ = false;
};

void write_line(platform::UniqueFd& input, const std::string& line) {
    if (!input) return;
    // A program that stopped reading ends the exchange by itself.
    ignore_failure(platform::write_all_blocking(input.get(), line + "\n"), "a child that closed its input answers nothing, which the read that follows reports");
}

Result<nlohmann::json> exchange(core::ProfileChild& child, LineSession& session) {
    if (auto err = platform::set_nonblocking(child.stdout_pipe().get())) return plain(base::io_error_text(err));
    LineReader reader(child.stdout_pipe().get());
    const auto deadline = Clock::now() + session.deadline;
    for (;;) {
        while (auto line = reader.next_line()) {
            auto value = base::parse_json_within_depth<nlohmann::json>(base::trim_unicode_whitespace(*line),
                                                                        kMaxLineDepth);
            if (!value) continue;
            LineStep step = session.react(*value);
            for (const auto& reply : step.replies) write_line(child.stdin_pipe(), reply);
            if (step.answer) return std::move(*value);
        }
        if (reader.ended()) return plain("el CLI terminó sin responder");
        if (!reader.fill(deadline)) return plain("tiempo agotado");
    }
}

}  // namespace

Result<nlohmann::json> run_line_session(LineSession session) {
    session.command.stdin_mode(platform::StdioMode::Pipe)
        .stdout_mode(platform::StdioMode::Pipe)
        .stderr_mode(platform::StdioMode::Null)
        .creation_flags(core::CreationFlags{.no_console = true});
    auto child = TRY(core::spawn_guarded(session.identity, session.command, false));
    write_line(child.stdin_pipe(), session.first_line);
    if (session.close_stdin_after_first) child.stdin_pipe().reset();
    // Letting go of the child ends it with its tree.
    if (!child.stdout_pipe()) return plain("sin stdout");

    auto answer = exchange(child, session);

    child.stdin_pipe().reset();
    auto killed = core::kill_tree_and_wait(child.pid());
    // Only the reaping matters here, not how the program ended.
    ignore_failure(child.wait(), "the exit status of a probe is not used");
    auto still = core::require_identity(session.identity);
    if (!killed) return std::unexpected(std::move(killed).error());
    if (!still) return std::unexpected(std::move(still).error());
    return answer;
}

}  // namespace savrun::usage
