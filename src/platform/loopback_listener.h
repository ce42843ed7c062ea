// A TCP listener on 127.0.0.1 (the redirects of browser sign-ins, the
// bridge's server), the connections it accepts, and the poller that lets one
// thread serve many of them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/unique_fd.h"

namespace savrun::platform {

class UnixListener;

// A connected stream socket: TCP on loopback, or a Unix socket
// (platform/unix_socket.h).
class LoopbackConnection {
public:
    explicit LoopbackConnection(UniqueFd fd) : fd_(std::move(fd)) {}

    // Back to blocking reads that give up after `timeout`.
    std::error_code set_blocking(std::chrono::milliseconds receive_timeout);
    // One read of at most `max` bytes; a failed read gives no bytes.
    std::string read_once(std::size_t max);
    std::expected<void, std::error_code> write_all(std::string_view bytes);
    // Blocking writes that give up after `timeout` without progress.
    std::error_code set_send_timeout(std::chrono::milliseconds timeout);
    // Ends both directions: a read blocked on this connection in another
    // thread returns at once.
    void shut_down();

    // Non-blocking use, for a poller.
    std::error_code set_nonblocking();
    // Small answers go out at once instead of waiting for more to send.
    void send_without_delay();
    // What one non-blocking read or write did.
    enum class Io { Done, WouldBlock, Ended, Failed };
    struct Transfer {
        Io status;
        std::size_t bytes = 0;
    };
    // Ended: the peer closed its side; Done with the bytes read otherwise.
    Transfer read_some(std::span<char> into);
    Transfer write_some(std::string_view bytes);
    // One write of several pieces in order, as far as the system takes them.
    Transfer write_some(std::span<const std::string_view> pieces);
    // Sends the end of the stream; reading goes on.
    void shut_down_sending();

private:
    friend class IoPoller;
    UniqueFd fd_;
};

class LoopbackListener {
public:
    // Listens on 127.0.0.1:port only (0: a port of the system's choice). A
    // port that another program listens on is refused (the system's
    // address-in-use error).
    static std::expected<LoopbackListener, std::error_code> bind(std::uint16_t port, int backlog);

    std::uint16_t port() const { return port_; }
    std::error_code set_nonblocking();
    // A waiting connection; none when nobody is connecting (or on any
    // failure of the accept).
    std::optional<LoopbackConnection> try_accept();

private:
    friend class IoPoller;
    LoopbackListener(UniqueFd fd, std::uint16_t port) : fd_(std::move(fd)), port_(port) {}

    UniqueFd fd_;
    std::uint16_t port_ = 0;
};

// Readiness of many listeners and connections for one thread, and a wake-up
// that any thread may send it.
class IoPoller {
public:
    static std::expected<IoPoller, std::error_code> create();

    enum Interest : unsigned { kRead = 1, kWrite = 2 };
    struct Event {
        std::uint64_t key;
        bool readable = false;
        bool writable = false;
        // The peer is gone or the connection failed.
        bool broken = false;
    };
    // The key of the event a `wake` gives.
    static constexpr std::uint64_t kWakeKey = ~std::uint64_t{0};

    std::error_code watch(const LoopbackListener& listener, std::uint64_t key);
    std::error_code watch(const UnixListener& listener, std::uint64_t key);
    std::error_code watch(const LoopbackConnection& connection, std::uint64_t key, unsigned interest);
    std::error_code change(const LoopbackConnection& connection, std::uint64_t key, unsigned interest);
    void forget(const LoopbackConnection& connection);

    // Waits at most `timeout` for readiness or a wake-up.
    std::vector<Event> wait(std::chrono::milliseconds timeout);
    // Any thread: ends the current or the next wait early.
    void wake() const;

private:
    IoPoller(UniqueFd poll, UniqueFd wake) : poll_(std::move(poll)), wake_(std::move(wake)) {}
    UniqueFd poll_;
    UniqueFd wake_;
};

}  // namespace savrun::platform
