#include "platform/loopback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace savrun::platform {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

std::error_code set_flag(int fd, bool nonblocking) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return last_error();
    flags = nonblocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (::fcntl(fd, F_SETFL, flags) != 0) return last_error();
    return {};
}

}  // namespace

std::expected<LoopbackListener, std::error_code> LoopbackListener::bind(std::uint16_t port, int backlog) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(last_error());
    // Lets the port be taken again while connections of an earlier listener
    // linger after their close; on this system it never lets two listeners
    // share a port.
    int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return std::unexpected(last_error());
    if (::listen(fd.get(), backlog) != 0) return std::unexpected(last_error());
    socklen_t length = sizeof address;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::unexpected(last_error());
    return LoopbackListener(std::move(fd), ntohs(address.sin_port));
}

std::error_code LoopbackListener::set_nonblocking() { return set_flag(fd_.get(), true); }

std::optional<LoopbackConnection> LoopbackListener::try_accept() {
    int fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return LoopbackConnection(UniqueFd(fd));
}

std::error_code LoopbackConnection::set_blocking(std::chrono::milliseconds receive_timeout) {
    if (auto err = set_flag(fd_.get(), false)) return err;
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(receive_timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((receive_timeout.count() % 1000) * 1000);
    if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return last_error();
    return {};
}

std::string LoopbackConnection::read_once(std::size_t max) {
    std::vector<char> buffer(max, 0);
    ssize_t n;
    do {
        n = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return {};
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

std::expected<void, std::error_code> LoopbackConnection::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace savrun::platform
