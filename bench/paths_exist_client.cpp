// Latency of paths_exist through savrun-bridge, measured by a light client:
// one thread and one blocking socket per client, so what is timed is the
// bridge's answer and not a client's own event loop. 16 keep-alive clients
// of 2,000 calls each, then 16 clients with a new connection per call.
// Prints one JSON line (milliseconds).
//
//   paths_exist_client <port> <token> [clients] [calls]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

int connect_to(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads one response: its head, then Content-Length bytes of body.
bool read_response(int fd, std::string& buffer) {
    buffer.clear();
    char chunk[4096];
    std::size_t head_end = std::string::npos;
    std::size_t length = 0;
    for (;;) {
        if (head_end == std::string::npos) {
            head_end = buffer.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                auto at = buffer.find("Content-Length:");
                if (at == std::string::npos || at > head_end) at = buffer.find("content-length:");
                if (at == std::string::npos || at > head_end) return false;
                length = std::strtoul(buffer.c_str() + at + 15, nullptr, 10);
            }
        }
        if (head_end != std::string::npos && buffer.size() >= head_end + 4 + length) return true;
        auto n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

struct Percentiles {
    std::size_t calls;
    double p50, p99;
};

Percentiles run(int port, const std::string& token, int clients, int calls, bool keep_alive) {
    const std::string body = R"({"paths":["/","/nonexistent"]})";
    const std::string request = "POST /ipc/paths_exist HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nAuthorization: Bearer " + token +
                                "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                                (keep_alive ? "\r\n" : "\r\nConnection: close\r\n") + "\r\n" + body;
    std::mutex mutex;
    std::vector<double> all;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            std::vector<double> times;
            times.reserve(static_cast<std::size_t>(calls));
            std::string buffer;
            int fd = -1;
            for (int i = 0; i < calls; ++i) {
                const auto start = std::chrono::steady_clock::now();
                if (fd < 0) fd = connect_to(port);
                if (fd < 0 || !send_all(fd, request) || !read_response(fd, buffer)) {
                    std::fprintf(stderr, "paths_exist_client: a call failed\n");
                    std::exit(1);
                }
                if (!keep_alive) {
                    ::close(fd);
                    fd = -1;
                }
                times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            }
            if (fd >= 0) ::close(fd);
            std::lock_guard lock(mutex);
            all.insert(all.end(), times.begin(), times.end());
        });
    }
    for (auto& t : threads) t.join();
    std::sort(all.begin(), all.end());
    auto at = [&](double q) { return all[std::min(all.size() - 1, static_cast<std::size_t>(q * all.size()))]; };
    return {all.size(), at(0.5), at(0.99)};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: paths_exist_client <port> <token> [clients] [calls]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const std::string token = argv[2];
    const int clients = argc > 3 ? std::atoi(argv[3]) : 16;
    const int calls = argc > 4 ? std::atoi(argv[4]) : 2000;
    const auto keep = run(port, token, clients, calls, true);
    const auto fresh = run(port, token, clients, calls / 4, false);
    std::printf("{\"keepAlive\":{\"calls\":%zu,\"p50\":%.3f,\"p99\":%.3f},\"fresh\":{\"calls\":%zu,\"p50\":%.3f,\"p99\":%.3f}}\n",
                keep.calls, keep.p50, keep.p99, fresh.calls, fresh.p50, fresh.p99);
}
