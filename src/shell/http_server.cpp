#include "shell/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/encoding.h"

namespace savrun::shell::http {

std::optional<std::string_view> Request::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (k == name) return std::string_view(v);
    return std::nullopt;
}

std::optional<std::string> Request::query_param(std::string_view name) const {
    return base::query_param(query, name);
}

std::string_view status_text(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 411: return "Length Required";
        case 413: return "Content Too Large";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        default: return "Unknown";
    }
}

// Shared by the server object, its accept thread and every connection
// thread; the last one to finish frees it.
struct Server::State {
    Handler handler;
    Limits limits;
    int listen_fd = -1;
    std::atomic<bool> stopping = false;
    std::atomic<std::size_t> connections = 0;
};

namespace {

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

class SocketWriter : public StreamWriter {
public:
    SocketWriter(int fd, const Server::State& state) : fd_(fd), state_(state) {}
    bool write(std::string_view data) override { return !stopping() && send_all(fd_, data); }
    bool stopping() const override { return state_.stopping.load(); }

private:
    int fd_;
    const Server::State& state_;
};

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Reads more bytes into `buffer`; false at the end of the stream, on an
// error, or after the idle timeout.
bool read_more(int fd, std::string& buffer, int timeout_ms, const Server::State& state) {
    char chunk[16 * 1024];
    for (int waited = 0; waited < timeout_ms; waited += 500) {
        if (state.stopping) return false;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, 500);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) continue;
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    return false;
}

std::string head_text(const Response& response, bool with_length, bool keep_alive) {
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", response.status, status_text(response.status));
    for (const auto& [k, v] : response.headers) head += fmt::format("{}: {}\r\n", k, v);
    if (with_length) head += fmt::format("Content-Length: {}\r\n", response.body.size());
    head += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    return head;
}

void send_error(int fd, int status) {
    Response r{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::string(status_text(status)), {}};
    send_all(fd, head_text(r, true, false) + r.body);
}

enum class Parse { Ok, Incomplete, Bad, TooLarge, Unsupported };

// Parses the request head in buffer[0, end); fills method, target, headers.
Parse parse_head(std::string_view head, Request& request) {
    auto line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    auto sp1 = line.find(' ');
    auto sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return Parse::Bad;
    request.method = std::string(line.substr(0, sp1));
    request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    auto version = line.substr(sp2 + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return Parse::Bad;
    if (request.target.empty() || request.target.front() != '/') return Parse::Bad;
    auto q = request.target.find('?');
    request.path = request.target.substr(0, q);
    request.query = q == std::string::npos ? std::string() : request.target.substr(q + 1);

    std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
    while (!rest.empty()) {
        auto end = rest.find("\r\n");
        auto field = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        if (field.empty()) continue;
        auto colon = field.find(':');
        if (colon == std::string_view::npos || colon == 0) return Parse::Bad;
        request.headers.emplace_back(lower(field.substr(0, colon)), std::string(trim(field.substr(colon + 1))));
    }
    if (version == "HTTP/1.0") request.headers.emplace_back("x-http-version", "1.0");
    return Parse::Ok;
}

void serve_connection(int fd, std::shared_ptr<Server::State> state) {
    std::string buffer;
    const int idle_ms = state->limits.idle_timeout_seconds * 1000;
    for (;;) {
        // The head.
        std::size_t head_end;
        while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (buffer.size() > state->limits.max_header_bytes) return send_error(fd, 431);
            if (!read_more(fd, buffer, idle_ms, *state)) return;
        }
        if (head_end > state->limits.max_header_bytes) return send_error(fd, 431);
        Request request;
        if (parse_head(std::string_view(buffer).substr(0, head_end), request) != Parse::Ok)
            return send_error(fd, 400);
        buffer.erase(0, head_end + 4);

        // The body, by Content-Length only.
        if (request.header("transfer-encoding")) return send_error(fd, 501);
        std::size_t length = 0;
        if (auto cl = request.header("content-length")) {
            auto [ptr, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), length);
            if (ec != std::errc() || ptr != cl->data() + cl->size()) return send_error(fd, 400);
        }
        if (length > state->limits.max_body_bytes) return send_error(fd, 413);
        if (length > buffer.size()) {
            if (auto expect = request.header("expect"); expect && lower(*expect) == "100-continue")
                if (!send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return;
        }
        while (buffer.size() < length)
            if (!read_more(fd, buffer, idle_ms, *state)) return;
        request.body = buffer.substr(0, length);
        buffer.erase(0, length);

        bool keep_alive = !request.header("x-http-version");
        if (auto connection = request.header("connection")) {
            auto value = lower(*connection);
            if (value == "close") keep_alive = false;
            if (value == "keep-alive") keep_alive = true;
        }

        Response response = state->handler(request);
        if (response.stream) {
            if (!send_all(fd, head_text(response, false, false))) return;
            SocketWriter writer(fd, *state);
            response.stream(writer);
            return;
        }
        std::string out = head_text(response, true, keep_alive);
        if (request.method != "HEAD") out += response.body;
        if (!send_all(fd, out) || !keep_alive) return;
    }
}

}  // namespace

TextResult<std::unique_ptr<Server>> Server::start(std::uint16_t port, Handler handler, Limits limits) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(base::io_error_text(errno));
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        int err = errno;
        ::close(fd);
        return std::unexpected(base::io_error_text(err));
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);

    std::unique_ptr<Server> server(new Server());
    server->port_ = ntohs(addr.sin_port);
    server->state_ = std::make_shared<State>();
    server->state_->handler = std::move(handler);
    server->state_->limits = limits;
    server->state_->listen_fd = fd;

    std::thread([state = server->state_] {
        while (!state->stopping) {
            pollfd p{state->listen_fd, POLLIN, 0};
            if (::poll(&p, 1, 500) <= 0) continue;
            int client = ::accept4(state->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            if (state->stopping || state->connections >= state->limits.max_connections) {
                send_error(client, 503);
                ::close(client);
                continue;
            }
            int nodelay = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
            ++state->connections;
            std::thread([client, state] {
                serve_connection(client, state);
                ::shutdown(client, SHUT_RDWR);
                ::close(client);
                --state->connections;
            }).detach();
        }
        ::close(state->listen_fd);
    }).detach();
    return server;
}

Server::~Server() { stop(); }

void Server::stop() {
    if (state_) state_->stopping = true;
}

}  // namespace savrun::shell::http
