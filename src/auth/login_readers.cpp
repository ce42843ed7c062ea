#include "auth/login_readers.h"

#include <array>

#include "auth/login_events_internal.h"
#include "auth/login_text.h"
#include "platform/pipe_io.h"
#include "platform/process.h"

namespace savrun::auth {

namespace {

constexpr std::size_t kReadBytes = 4096;

// Reads to the end of the stream (or until woken and drained), then hands
// on what is still pending.
void read_login_stream(const LoginContext& context, const platform::UniqueFd& source, int wake_fd,
                       const std::shared_ptr<LoginInput>& terminal_input) {
    LoginOutputCutter cutter(terminal_input != nullptr);
    std::array<char, kReadBytes> buffer;
    for (;;) {
        auto got = platform::read_unless_woken(source.get(), wake_fd, buffer);
        if (!got || *got == 0) break;
        auto cut = cutter.feed(std::string_view(buffer.data(), *got));
        for (std::size_t i = 0; i < cut.cursor_queries; ++i) answer_cursor_query(context, *terminal_input);
        for (const auto& chunk : cut.chunks) process_login_output(context, chunk);
    }
    if (auto last = cutter.finish()) process_login_output(context, *last);
}

}  // namespace

Result<LoginReaders> LoginReaders::create() {
    auto pipe = TRY(platform::make_pipe(), [&](auto&& e) { return base::AppError::plain(base::io_error_text(e)); });
    LoginReaders readers;
    readers.wake_ = std::make_shared<Wake>(Wake{std::move(pipe.first), std::move(pipe.second)});
    return readers;
}

Result<void> LoginReaders::start(const LoginContext& context, platform::UniqueFd source,
                                 std::shared_ptr<LoginInput> terminal_input) {
    auto shared_source = std::make_shared<platform::UniqueFd>(std::move(source));
    auto end = TRY(core::start_detached([context, shared_source, wake = wake_, terminal_input] {
        read_login_stream(context, *shared_source, wake->read_end.get(), terminal_input);
    }));
    ends_.push_back(std::move(end));
    return {};
}

bool LoginReaders::wait_all(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (const auto& end : ends_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!end->wait_for(std::max(left, std::chrono::milliseconds(0)))) return false;
    }
    return true;
}

bool LoginReaders::drain(std::chrono::milliseconds limit) {
    if (!wait_all(limit)) {
        // The wake-up byte is never read, so every reader sees it.
        if (platform::write_all_blocking(wake_->write_end.get(), "x")) return false;
        if (!wait_all(limit)) return false;
    }
    for (const auto& end : ends_)
        if (end->failed()) return false;
    return true;
}

}  // namespace savrun::auth
