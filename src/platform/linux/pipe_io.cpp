#include "platform/pipe_io.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace savrun::platform
