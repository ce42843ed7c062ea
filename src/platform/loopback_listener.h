// A TCP listener on 127.0.0.1 for the redirects of browser sign-ins, and
// the connections it accepts.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/unique_fd.h"

namespace savrun::platform {

class LoopbackConnection {
public:
    explicit LoopbackConnection(UniqueFd fd) : fd_(std::move(fd)) {}

    // Back to blocking reads that give up after `timeout`.
    std::error_code set_blocking(std::chrono::milliseconds receive_timeout);
    // One read of at most `max` bytes; a failed read gives no bytes.
    std::string read_once(std::size_t max);
    std::expected<void, std::error_code> write_all(std::string_view bytes);

private:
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
    LoopbackListener(UniqueFd fd, std::uint16_t port) : fd_(std::move(fd)), port_(port) {}

    UniqueFd fd_;
    std::uint16_t port_ = 0;
};

}  // namespace savrun::platform
