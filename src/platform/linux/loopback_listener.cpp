#include "platform/loopback_listener.h"
#include "platform/unix_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace savrun::platform {

namespace {

// Has to be evaluated right after the failing call, before another call can overwrite errno.
std::error_code last_error() { return {errno, std::system_category()}; }

std::error_code set_flag(int fd, bool nonblocking) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return last_error();
    // Only O_NONBLOCK changes; the other status flags read above are written back as they were.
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
    // Bound to the loopback address alone, so other machines cannot connect.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return std::unexpected(last_error());
    if (::listen(fd.get(), backlog) != 0) return std::unexpected(last_error());
    // With port 0 the system picks a free port, so the address is read back: asking for 0 may give
    // 49731, asking for 8080 gives 8080.
    socklen_t length = sizeof address;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::unexpected(last_error());
    return LoopbackListener(std::move(fd), ntohs(address.sin_port));
}

std::error_code LoopbackListener::set_nonblocking() { return set_flag(fd_.get(), true); }

// None stands for any failed accept, including nobody waiting on a non-blocking listener. On Linux
// the new socket does not inherit O_NONBLOCK, so a connection starts out blocking.
std::optional<LoopbackConnection> LoopbackListener::try_accept() {
    int fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return LoopbackConnection(UniqueFd(fd));
}

std::error_code LoopbackConnection::set_blocking(std::chrono::milliseconds receive_timeout) {
    if (auto err = set_flag(fd_.get(), false)) return err;
    timeval tv{};
    // 2500 ms becomes 2 s and 500000 µs. A zero time-out means no limit to the system.
    tv.tv_sec = static_cast<time_t>(receive_timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((receive_timeout.count() % 1000) * 1000);
    if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return last_error();
    return {};
}

// An empty string means the peer's end, a time-out or an error alike.
std::string LoopbackConnection::read_once(std::size_t max) {
    std::vector<char> buffer(max, 0);
    ssize_t n;
    do {
        n = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return {};
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a write to a closed peer
// into an EPIPE error instead of a SIGPIPE that would end the process. After a failure, some bytes
// may already have gone out.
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

namespace savrun::platform {

std::error_code LoopbackConnection::set_nonblocking() { return set_flag(fd_.get(), true); }

// Turns off Nagle's algorithm, so small writes do not wait for earlier ones to be acknowledged.
void LoopbackConnection::send_without_delay() {
    int on = 1;
    ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// The span must not be empty: a zero-length recv returns 0, which is reported here as Ended.
LoopbackConnection::Transfer LoopbackConnection::read_some(std::span<char> into) {
    for (;;) {
        ssize_t n = ::recv(fd_.get(), into.data(), into.size(), 0);
        if (n > 0) return {Io::Done, static_cast<std::size_t>(n)};
        if (n == 0) return {Io::Ended, 0};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {Io::WouldBlock, 0};
        return {Io::Failed, 0};
    }
}

LoopbackConnection::Transfer LoopbackConnection::write_some(std::string_view bytes) {
    for (;;) {
        ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n >= 0) return {Io::Done, static_cast<std::size_t>(n)};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {Io::WouldBlock, 0};
        return {Io::Failed, 0};
    }
}

// Sends several pieces with one system call. Done may cover only part of them: for "abc", "" and
// "defg", a count of 5 means the caller goes on from "fg".
LoopbackConnection::Transfer LoopbackConnection::write_some(std::span<const std::string_view> pieces) {
    // The system takes at most IOV_MAX pieces at once; the rest waits for the next write.
    constexpr std::size_t kMostPieces = 64;
    iovec vectors[kMostPieces];
    std::size_t count = 0;
    for (const auto piece : pieces) {
        if (count == kMostPieces) break;
        // Empty pieces take no slot of the 64.
        if (piece.empty()) continue;
        vectors[count].iov_base = const_cast<char*>(piece.data());
        vectors[count].iov_len = piece.size();
        ++count;
    }
    if (count == 0) return {Io::Done, 0};
    msghdr message{};
    message.msg_iov = vectors;
    message.msg_iovlen = count;
    for (;;) {
        ssize_t n = ::sendmsg(fd_.get(), &message, MSG_NOSIGNAL);
        if (n >= 0) return {Io::Done, static_cast<std::size_t>(n)};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {Io::WouldBlock, 0};
        return {Io::Failed, 0};
    }
}

// The peer reads the end of the stream after the data already sent, while this side can still
// receive.
void LoopbackConnection::shut_down_sending() { ::shutdown(fd_.get(), SHUT_WR); }

void LoopbackConnection::shut_down() { ::shutdown(fd_.get(), SHUT_RDWR); }

// Once it expires on a blocking socket, send fails with EAGAIN: write_all returns that error,
// write_some answers WouldBlock.
std::error_code LoopbackConnection::set_send_timeout(std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    if (::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) return last_error();
    return {};
}

namespace {

// Without EPOLLET, readiness is reported again on each wait while it lasts, so unread data is not
// lost. With no interest, epoll still reports errors and hang-ups.
std::uint32_t epoll_bits(unsigned interest) {
    std::uint32_t bits = 0;
    if (interest & IoPoller::kRead) bits |= EPOLLIN | EPOLLRDHUP;
    if (interest & IoPoller::kWrite) bits |= EPOLLOUT;
    return bits;
}

std::error_code control(int poll, int op, int fd, std::uint32_t bits, std::uint64_t key) {
    epoll_event event{};
    event.events = bits;
    event.data.u64 = key;
    if (::epoll_ctl(poll, op, fd, &event) != 0) return last_error();
    return {};
}

}  // namespace

std::expected<IoPoller, std::error_code> IoPoller::create() {
    UniqueFd poll(::epoll_create1(EPOLL_CLOEXEC));
    if (!poll) return std::unexpected(last_error());
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) return std::unexpected(last_error());
    // kWakeKey is reserved for the eventfd; a socket watched under it would be mistaken for a
    // wake-up in wait.
    if (auto err = control(poll.get(), EPOLL_CTL_ADD, wake.get(), EPOLLIN, kWakeKey)) return std::unexpected(err);
    return IoPoller(std::move(poll), std::move(wake));
}

std::error_code IoPoller::watch(const LoopbackListener& listener, std::uint64_t key) {
    return control(poll_.get(), EPOLL_CTL_ADD, listener.fd_.get(), EPOLLIN, key);
}

std::error_code IoPoller::watch(const UnixListener& listener, std::uint64_t key) {
    return control(poll_.get(), EPOLL_CTL_ADD, listener.fd_.get(), EPOLLIN, key);
}

std::error_code IoPoller::watch(const LoopbackConnection& connection, std::uint64_t key, unsigned interest) {
    return control(poll_.get(), EPOLL_CTL_ADD, connection.fd_.get(), epoll_bits(interest), key);
}

// The modification replaces the key as well as the interest, so the key has to be passed again.
std::error_code IoPoller::change(const LoopbackConnection& connection, std::uint64_t key, unsigned interest) {
    return control(poll_.get(), EPOLL_CTL_MOD, connection.fd_.get(), epoll_bits(interest), key);
}

void IoPoller::forget(const LoopbackConnection& connection) {
    ::epoll_ctl(poll_.get(), EPOLL_CTL_DEL, connection.fd_.get(), nullptr);
}

// Returns at most 64 events; others still ready come with the next call. The result is empty on a
// time-out and on a failure.
std::vector<IoPoller::Event> IoPoller::wait(std::chrono::milliseconds timeout) {
    epoll_event ready[64];
    int n;
    do {
        // A negative time-out is raised to 0, because epoll_wait takes -1 as waiting forever.
        n = ::epoll_wait(poll_.get(), ready, 64, static_cast<int>(std::max<std::int64_t>(0, timeout.count())));
    } while (n < 0 && errno == EINTR);
    std::vector<Event> out;
    for (int i = 0; i < n; ++i) {
        if (ready[i].data.u64 == kWakeKey) {
            std::uint64_t count = 0;
            // Reading resets the counter, so three wakes before a wait give one event; left
            // unread, it would make every later wait return at once. The next read fails with
            // EAGAIN, which ends the loop.
            while (::read(wake_.get(), &count, sizeof count) > 0) {
            }
        }
        // A peer that stopped sending counts as readable, so the following read finds the end. The
        // wake-up is passed on too, under kWakeKey.
        out.push_back({ready[i].data.u64, (ready[i].events & (EPOLLIN | EPOLLRDHUP)) != 0,
                       (ready[i].events & EPOLLOUT) != 0, (ready[i].events & (EPOLLERR | EPOLLHUP)) != 0});
    }
    return out;
}

// The count stays in the eventfd, so a wake sent before the wait begins still ends it.
void IoPoller::wake() const {
    std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
}

}  // namespace savrun::platform
