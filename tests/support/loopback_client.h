// A raw TCP client for the tests of loopback receivers: sends request bytes
// as they are and reads the whole answer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

namespace savrun::testing {

// A connected socket to addr:port, or -1 when the connection is refused.
inline int connect_loopback(std::uint16_t port, const char* addr = "127.0.0.1") {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, addr, &address.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything the peer sends until it closes.
inline std::string read_to_end(int fd) {
    std::string reply;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<std::size_t>(n));
    return reply;
}

// Sends raw request bytes to addr:port and answers everything sent back;
// none when the connection is refused.
inline std::optional<std::string> http_exchange(std::uint16_t port, const std::string& request,
                                                const char* addr = "127.0.0.1") {
    int fd = connect_loopback(port, addr);
    if (fd < 0) return std::nullopt;
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply = read_to_end(fd);
    ::close(fd);
    return reply;
}

inline std::string http_get(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

}  // namespace savrun::testing
