#include "platform/pipe_io.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace savrun::platform {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::error_code set_nonblocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return last_error();
    return {};
}

std::expected<std::size_t, std::error_code> bytes_waiting(int fd) {
    int count = 0;
    if (::ioctl(fd, FIONREAD, &count) != 0) return std::unexpected(last_error());
    return count < 0 ? 0 : static_cast<std::size_t>(count);
}

std::expected<std::size_t, std::error_code> read_waiting(int fd, std::span<char> into) {
    for (;;) {
        ssize_t n = ::read(fd, into.data(), into.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return std::unexpected(last_error());
    }
}

std::expected<std::size_t, std::error_code> read_blocking(int fd, std::span<char> into) {
    for (;;) {
        ssize_t n = ::read(fd, into.data(), into.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(last_error());
    }
}

std::expected<bool, std::error_code> wait_readable(int fd, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd one{fd, POLLIN, 0};
        const int n = ::poll(&one, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return std::unexpected(last_error());
    }
}

namespace {

// SIGPIPE is held back on this thread while it lives; one raised meanwhile
// is taken off again, unless one was already waiting before.
class PipeSignalHold {
public:
    PipeSignalHold() {
        sigemptyset(&pipe_only_);
        sigaddset(&pipe_only_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_only_, &old_);
    }
    ~PipeSignalHold() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    PipeSignalHold(const PipeSignalHold&) = delete;
    PipeSignalHold& operator=(const PipeSignalHold&) = delete;

    void settle(const std::error_code& error) {
        if (error != std::errc::broken_pipe || was_pending_) return;
        const timespec now{0, 0};
        while (::sigtimedwait(&pipe_only_, nullptr, &now) < 0 && errno == EINTR) {
        }
    }

private:
    sigset_t pipe_only_;
    sigset_t old_;
    bool was_pending_ = false;
};

}  // namespace

std::error_code write_all_blocking(int fd, std::string_view data) {
    PipeSignalHold hold;
    std::error_code error;
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            error = last_error();
            break;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    hold.settle(error);
    return error;
}

std::error_code write_all_within(int fd, std::string_view data, std::chrono::milliseconds limit) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return last_error();
    if ((flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return last_error();
    const auto until = std::chrono::steady_clock::now() + limit;
    PipeSignalHold hold;
    std::error_code error;
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n >= 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            error = last_error();
            break;
        }
        // Rounded up, so the limit is never cut short; a poll that ends
        // early just leads to another try.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            error = std::make_error_code(std::errc::timed_out);
            break;
        }
        pollfd one{fd, POLLOUT, 0};
        ::poll(&one, 1, static_cast<int>(left.count()));
    }
    hold.settle(error);
    return error;
}

}  // namespace savrun::platform
