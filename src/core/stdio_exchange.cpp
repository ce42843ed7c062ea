#include "core/stdio_exchange.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>

#include "base/json_depth.h"
#include "base/text.h"
#include "core/process_kill.h"
#include "core/profile_child.h"
#include "platform/pipe_io.h"

namespace savrun::core {

namespace {

using Clock = std::chrono::steady_clock;

// How long one wait on the output lasts before standard error is drained.
constexpr std::chrono::milliseconds kStep{20};
// The three messages fit any pipe's buffer; a server that reads nothing
// cannot hold the write longer than this.
constexpr std::chrono::milliseconds kWriteLimit{5'000};
// Replies carry tool schemas, which nest, but not without end.
constexpr std::size_t kMaxReplyDepth = 128;

bool is_reply_two(const nlohmann::ordered_json& value) {
    if (!value.is_object()) return false;
    const auto id = value.find("id");
    return id != value.end() && id->is_number_integer() && *id == 2;
}

// The last kStdioExchangeErrorCap bytes a stream gave, taken without ever
// waiting: only what already sits in the pipe is read.
class ErrorTail {
public:
    explicit ErrorTail(int fd) : fd_(fd) {}

    void drain() {
        if (fd_ < 0) return;
        std::array<char, kStdioExchangeReadBytes> buffer;
        for (;;) {
            auto waiting = platform::bytes_waiting(fd_);
            if (!waiting || *waiting == 0) return;
            auto count = platform::read_waiting(fd_, std::span<char>(buffer.data(), std::min(*waiting, buffer.size())));
            if (!count || *count == 0) return;
            text_.append(buffer.data(), *count);
            if (text_.size() > 2 * kStdioExchangeErrorCap) keep_tail();
        }
    }

    // The text when it is valid UTF-8 (a character cut at the front by the
    // cap is dropped whole), else empty.
    std::string take() {
        keep_tail();
        std::size_t begin = 0;
        if (cut_)
            while (begin < text_.size() && (static_cast<unsigned char>(text_[begin]) & 0xC0) == 0x80) ++begin;
        text_.erase(0, begin);
        if (!base::is_valid_utf8(text_)) return {};
        return std::move(text_);
    }

private:
    void keep_tail() {
        if (text_.size() <= kStdioExchangeErrorCap) return;
        text_.erase(0, text_.size() - kStdioExchangeErrorCap);
        cut_ = true;
    }

    int fd_;
    std::string text_;
    bool cut_ = false;
};

// Reads the output until the reply with id 2, the end of the output, the
// output cap or the deadline; standard error is drained meanwhile.
std::optional<nlohmann::ordered_json> await_reply(int out, ErrorTail& errors, Clock::time_point deadline) {
    if (platform::set_nonblocking(out)) return std::nullopt;
    std::array<char, kStdioExchangeReadBytes> buffer;
    std::string pending;
    std::size_t total = 0;
    auto judge = [](std::string_view line) -> std::optional<nlohmann::ordered_json> {
        auto value = base::parse_json_within_depth<nlohmann::ordered_json>(base::trim_unicode_whitespace(line),
                                                                            kMaxReplyDepth);
        if (value && is_reply_two(*value)) return value;
        return std::nullopt;
    };
    for (;;) {
        errors.drain();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto ready = platform::wait_readable(out, std::min(left, kStep));
        if (!ready) return std::nullopt;
        if (!*ready) continue;
        const std::size_t room = std::min(buffer.size(), kStdioExchangeOutputCap - total);
        auto count = platform::read_waiting(out, std::span<char>(buffer.data(), room));
        if (!count || *count == 0) {
            // The end of the output: a last line without a line feed counts.
            if (count && !pending.empty()) return judge(pending);
            return std::nullopt;
        }
        total += *count;
        pending.append(buffer.data(), *count);
        std::size_t start = 0;
        for (std::size_t newline; (newline = pending.find('\n', start)) != std::string::npos; start = newline + 1)
            if (auto reply = judge(std::string_view(pending).substr(start, newline - start))) return reply;
        pending.erase(0, start);
        if (total >= kStdioExchangeOutputCap) return std::nullopt;
    }
}

}  // namespace

Result<nlohmann::ordered_json> run_stdio_exchange(StdioExchange exchange) {
    exchange.command.stdin_mode(platform::StdioMode::Pipe)
        .stdout_mode(platform::StdioMode::Pipe)
        .stderr_mode(platform::StdioMode::Pipe)
        .creation_flags(CreationFlags{.no_console = true});
    // From here on, leaving early lets the child go, which ends its tree.
    auto child = TRY(spawn_guarded(exchange.identity, exchange.command, false));
    if (!child.stdin_pipe()) return std::unexpected(std::move(exchange.missing_stdin));
    std::string messages;
    for (auto line : {kMcpInitializeLine, kMcpInitializedLine, kMcpToolsListLine}) {
        messages.append(line);
        messages.push_back('\n');
    }
    // A server that stopped reading answers nothing; the wait below says so.
    ignore_failure(platform::write_all_within(child.stdin_pipe().get(), messages, kWriteLimit), "a child that closed its input answers nothing, which the read that follows reports");
    if (!child.stdout_pipe()) {
        child.stdin_pipe().reset();
        return std::unexpected(std::move(exchange.missing_stdout));
    }
    ErrorTail errors(child.stderr_pipe() ? child.stderr_pipe().get() : -1);
    if (child.stderr_pipe()) ignore_failure(platform::set_nonblocking(child.stderr_pipe().get()), "a blocking pipe still drains, only within the reader's own limit");

    auto reply = await_reply(child.stdout_pipe().get(), errors, Clock::now() + exchange.deadline);

    child.stdin_pipe().reset();
    TRY(kill_tree_and_wait(child.pid()));
    ignore_failure(child.wait(), "the exit status of a listed server is not used");
    TRY(require_identity(exchange.identity));
    // The tree is gone: what it wrote already sits in the pipe.
    errors.drain();
    std::string stderr_text = errors.take();
    if (reply) return std::move(*reply);
    return std::unexpected(exchange.no_reply(stderr_text));
}

}  // namespace savrun::core
