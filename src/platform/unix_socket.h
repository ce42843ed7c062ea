// Unix stream sockets: a listener made private to this user (a fresh 0700
// folder, the socket 0600 in it, peers of another uid closed unanswered),
// and the client side that connects to a socket such as the Docker
// engine's. Connections are `LoopbackConnection`s, and the `IoPoller` of
// loopback_listener.h watches a Unix listener like a loopback one.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/loopback_listener.h"
#include "platform/unique_fd.h"

namespace savrun::platform {

class UnixListener {
public:
    // Makes a new folder of mode 0700 under XDG_RUNTIME_DIR (else the
    // temporary folder) and listens on the socket `name` in it, mode 0600.
    // The bind fails when the path already exists.
    static std::expected<UnixListener, std::error_code> bind_private(std::string_view name, int backlog);

    UnixListener(UnixListener&& other) noexcept = default;
    UnixListener& operator=(UnixListener&& other) noexcept;
    UnixListener(const UnixListener&) = delete;
    UnixListener& operator=(const UnixListener&) = delete;
    // Closes the socket and removes it and its folder.
    ~UnixListener();

    const std::filesystem::path& path() const { return path_; }
    std::error_code set_nonblocking();
    // A waiting connection of a peer running as this process's user; a
    // peer of another user is closed unanswered. None when nobody waits (or
    // on any failure of the accept).
    std::optional<LoopbackConnection> try_accept();

private:
    friend class IoPoller;
    UnixListener(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
    void remove();

    UniqueFd fd_;
    std::filesystem::path path_;
};

enum class UnixConnectFault {
    // The listener's queue of waiting connections is full: try again later.
    busy,
    // Nothing listens there (no such socket, refused) or another failure.
    failed,
};

// One non-blocking connect to the socket at `path`; the connection is made
// blocking again before it is handed over.
std::expected<LoopbackConnection, UnixConnectFault> connect_unix(const std::filesystem::path& path);

}  // namespace savrun::platform
