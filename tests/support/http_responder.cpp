/*
 * Serves scripted HTTP/1.1 answers on the loopback interface, over plain TCP or TLS. One thread
 * accepts connections and gives each its own thread, which reads a single request, records it,
 * picks a reply and closes. The mutex guards the recorded requests, the reply queue, the handler
 * and the list of threads; the condition variable announces both new requests and shutdown. The
 * end of the file finds a free port and makes short-lived certificates with the openssl command.
 */
#include "support/http_responder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace savrun::testing {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char matters: tolower is undefined for negative values, which a plain
    // char may hold.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Returns a view into the same characters, so the caller's text must outlive it.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

std::string reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        default:
            return "Status";
    }
}

// One accepted connection, plain or TLS.
class Connection {
public:
    // Takes over both the socket and the TLS state, which the destructor releases; a null `ssl`
    // means plain TCP.
    Connection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
    ~Connection() {
        if (ssl_) {
            SSL_shutdown(ssl_);
            SSL_free(ssl_);
        }
        ::close(fd_);
    }
    long read(char* buffer, std::size_t size) {
        if (ssl_) return SSL_read(ssl_, buffer, static_cast<int>(size));
        return ::recv(fd_, buffer, size, 0);
    }
    bool write_all(std::string_view data) {
        // One call may send only part of the data, so the rest is retried until nothing is left.
        // Empty data succeeds without a call.
        while (!data.empty()) {
            long n = ssl_ ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                          : ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

private:
    int fd_;
    SSL* ssl_;
};

// Reads one request; false when the peer went away first.
bool read_request(Connection& conn, RecordedRequest& out) {
    std::string data;
    char buffer[8192];
    std::size_t head_end;
    // The head may arrive in several reads, and the last read may already contain the start of the
    // body; that part is kept in `data` and used below.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        long n = conn.read(buffer, sizeof buffer);
        // Covers a closed connection, an error and the receive timeout set in accept_loop.
        if (n <= 0) return false;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    std::string_view head(data.data(), head_end);
    auto line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    auto sp1 = request_line.find(' ');
    // The target lies between the first and the last space: in "GET /a?b=1 HTTP/1.1" these are at
    // 3 and 10, giving "/a?b=1". With a single space both searches meet, and the request is
    // refused.
    auto sp2 = request_line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return false;
    out.method = std::string(request_line.substr(0, sp1));
    std::string_view target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    if (auto q = target.find('?'); q != std::string_view::npos) {
        out.path = std::string(target.substr(0, q));
        out.query = std::string(target.substr(q + 1));
        // Tells "/a?" from "/a", which both leave `query` empty.
        out.has_query = true;
    } else {
        out.path = std::string(target);
    }
    std::size_t content_length = 0;
    bool expect_continue = false;
    std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
    while (!rest.empty()) {
        auto end = rest.find("\r\n");
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string name = lower(trim(line.substr(0, colon)));
        std::string value(trim(line.substr(colon + 1)));
        if (name == "content-length") content_length = std::stoul(value);
        if (name == "expect" && lower(value) == "100-continue") expect_continue = true;
        // Names are stored in lower case, which header() and header_count() rely on. Repeated
        // headers stay separate, in the order they came.
        out.headers.emplace_back(std::move(name), std::move(value));
    }
    std::string body = data.substr(head_end + 4);
    // Such a client holds its body back until it gets this interim answer, so without it both
    // sides would wait. It is skipped when the whole body came with the head.
    if (expect_continue && body.size() < content_length) conn.write_all("HTTP/1.1 100 Continue\r\n\r\n");
    while (body.size() < content_length) {
        long n = conn.read(buffer, sizeof buffer);
        if (n <= 0) return false;
        body.append(buffer, static_cast<std::size_t>(n));
    }
    // Bytes beyond the announced length are dropped. A request without Content-Length gets an
    // empty body.
    out.body = body.substr(0, content_length);
    return true;
}

}  // namespace

// Returns the first value under that name, in any letter case. A missing header and an empty one
// both give "", and header_count() tells them apart.
std::string RecordedRequest::header(std::string_view name) const {
    auto wanted = lower(name);
    for (const auto& [k, v] : headers)
        if (k == wanted) return v;
    return {};
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
    auto wanted = lower(name);
    return static_cast<std::size_t>(std::ranges::count_if(headers, [&](const auto& h) { return h.first == wanted; }));
}

// Sets up TLS if asked, then the listening socket and the wake pipe. Port 0 lets the system
// choose. A failed step throws, so a constructed responder is already listening.
HttpResponder::HttpResponder(std::optional<Tls> tls, std::uint16_t port) : tls_(std::move(tls)) {
    if (tls_) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, tls_->certificate_chain.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, tls_->private_key.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("responder: cannot load the test certificate");
        tls_context_ = ctx;
    }
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    int reuse = 1;
    // Lets a new responder bind a port whose earlier connections are still in TIME_WAIT, as when a
    // test brings the backend back on its old port.
    if (listen_fd_ >= 0) ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 64) != 0)
        throw std::runtime_error("responder: cannot listen on 127.0.0.1");
    // Asks the socket for its real port, since `port` may have been 0.
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (::pipe2(wake_fds_, O_CLOEXEC) != 0) throw std::runtime_error("responder: pipe");
    // Started last, because the thread uses the socket, the pipe and the TLS context at once.
    acceptor_ = std::thread([this] { accept_loop(); });
}

// Shuts down in a fixed order: raise the flag, wake the waiters, join the acceptor, then join the
// connection threads. Descriptors and the TLS context are released only when no thread can use
// them.
HttpResponder::~HttpResponder() {
    stopping_ = true;
    changed_.notify_all();
    (void)!::write(wake_fds_[1], "x", 1);
    // Once the acceptor has ended, no further thread can be added to `connections_`.
    acceptor_.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(mutex_);
        // The threads are moved out under the lock but joined without it, because a connection
        // thread may still need the mutex to finish.
        connections.swap(connections_);
    }
    for (auto& t : connections) t.join();
    ::close(listen_fd_);
    ::close(wake_fds_[0]);
    ::close(wake_fds_[1]);
    if (tls_context_) SSL_CTX_free(static_cast<SSL_CTX*>(tls_context_));
}

std::string HttpResponder::base_url() const { return fmt::format("{}://127.0.0.1:{}", tls_ ? "https" : "http", port_); }

// Each queued reply answers one request, in the order added, and goes before the handler.
void HttpResponder::queue(ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(reply));
}

void HttpResponder::set_handler(std::function<ScriptedReply(const RecordedRequest&)> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<RecordedRequest> HttpResponder::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t HttpResponder::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

// Waits until at least `count` requests were recorded since the last reset, and returns false if
// the timeout passes first. A request counts once it is fully read, which may be before its answer
// is sent.
bool HttpResponder::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

// Clears records and scripts only; the listening socket and open connections carry on.
void HttpResponder::reset() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    queued_.clear();
    handler_ = nullptr;
}

void HttpResponder::accept_loop() {
    while (!stopping_) {
        // Waits without a time limit for a client or for the byte the destructor writes to the
        // pipe. Without the pipe, an idle responder would stay blocked here and the join would
        // hang.
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) break;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        timeval tv{10, 0};  // a silent client cannot hold the responder's shutdown
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        int no_delay = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
        // Held while the thread is added to the list, which the destructor also takes under this
        // mutex.
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

// Handles one connection from handshake to close. After the handshake `conn` owns the socket, so
// each early return below also closes it.
void HttpResponder::serve(int fd) {
    // A client that hangs up mid-answer (a download refused after its head)
    // makes SSL_write raise SIGPIPE on this thread: the write fails instead.
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
    SSL* ssl = nullptr;
    if (tls_context_) {
        ssl = SSL_new(static_cast<SSL_CTX*>(tls_context_));
        SSL_set_fd(ssl, fd);
        // No Connection exists yet, so both resources are released by hand. A client that rejects
        // the certificate therefore leaves no recorded request.
        if (SSL_accept(ssl) != 1) {
            SSL_free(ssl);
            ::close(fd);
            return;
        }
    }
    Connection conn(fd, ssl);
    RecordedRequest request;
    if (!read_request(conn, request)) return;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the reply is chosen and delayed, so a test can wait for the request
        // while its answer is still held back.
        requests_.push_back(request);
    }
    changed_.notify_all();
    ScriptedReply reply = next_reply(request);
    pause(reply.delay);
    // Hanging up closes the connection without sending any of the answer.
    if (reply.hang_up || stopping_) return;
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reason(reply.status));
    for (const auto& [k, v] : reply.headers) head += fmt::format("{}: {}\r\n", k, v);
    std::size_t length = reply.body.size();
    for (const auto& piece : reply.pieces) length += piece.second.size();
    // The length counts the body and the pieces, but not what `feed` gives: a body of 5 with
    // pieces of 3 and 4 announces 12. A scripted `content_length` replaces the figure, and
    // `until_close` leaves the header out, so the closing connection ends the body.
    if (!reply.until_close) head += fmt::format("Content-Length: {}\r\n", reply.content_length.value_or(std::to_string(length)));
    head += "Connection: close\r\n\r\n";
    std::string_view body = reply.body;
    // Cut only after the length was computed: a body of 10 cut after 4 still announces 10, which
    // the client sees as a broken transfer.
    if (reply.cut_body_after) body = body.substr(0, *reply.cut_body_after);
    if (!(conn.write_all(head) && conn.write_all(body))) return;
    for (const auto& [wait, piece] : reply.pieces) {
        pause(wait);
        if (stopping_ || !conn.write_all(piece)) return;
    }
    if (!reply.feed) return;
    // Called until it returns nothing, so a feed can produce a body of any length without holding
    // it in memory. A failed write or a shutdown ends it early.
    while (auto piece = reply.feed()) {
        if (stopping_ || !conn.write_all(*piece)) return;
    }
}

// Picks the answer: the oldest queued reply, else the handler's, else a 404 with "{}".
ScriptedReply HttpResponder::next_reply(const RecordedRequest& request) {
    std::function<ScriptedReply(const RecordedRequest&)> handler;
    {
        std::lock_guard lock(mutex_);
        if (!queued_.empty()) {
            ScriptedReply reply = std::move(queued_.front());
            queued_.pop_front();
            return reply;
        }
        // Copied so that it can run without the lock; a handler may then call requests() or
        // queue() without deadlocking, and a slow one does not hold up other connections.
        handler = handler_;
    }
    if (handler) return handler(request);
    return ScriptedReply{404, "{}", {}};
}

void HttpResponder::pause(std::chrono::milliseconds delay) {
    if (delay.count() <= 0) return;
    std::unique_lock lock(mutex_);
    // The condition keeps the wait going when `changed_` only announces a new request; shutdown is
    // what ends it early.
    changed_.wait_for(lock, delay, [&] { return stopping_.load(); });
}

// Lets the system choose a port, then closes the socket without ever listening. Nothing reserves
// the port afterwards, so it should be used soon.
std::uint16_t unused_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

TestCertificates make_test_certificates(const std::filesystem::path& dir, const std::vector<std::string>& dns_names) {
    std::filesystem::create_directories(dir);
    TestCertificates out{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    std::string alt_names = "IP:127.0.0.1";
    for (const auto& name : dns_names) alt_names += ",DNS:" + name;
    {
        // The inner block closes the stream, so the extensions are on disk before openssl reads
        // them.
        std::ofstream ext(dir / "server.ext");
        ext << "basicConstraints=CA:FALSE\n"
            << "keyUsage=digitalSignature,keyEncipherment\n"
            << "extendedKeyUsage=serverAuth\n"
            << "subjectAltName=" << alt_names << "\n";
    }
    // Quotes a path for the shell, so that one with spaces stays a single argument.
    auto q = [](const std::filesystem::path& p) { return "'" + p.string() + "'"; };
    std::string d = dir.string();
    // The order matters: the authority comes first, then the server's key and signing request, and
    // the last command signs that request with the authority's key.
    std::vector<std::string> commands = {
        fmt::format("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
                    "-subj '/CN=Savrun test CA' -keyout {} -out {}",
                    q(dir / "ca.key"), q(out.ca_certificate)),
        fmt::format("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                    "-subj '/CN=savrun test server' -keyout {} -out {}",
                    q(out.server_key), q(dir / "server.csr")),
        fmt::format("openssl x509 -req -in {} -CA {} -CAkey {} -CAcreateserial -days 2 -extfile {} -out {}",
                    q(dir / "server.csr"), q(out.ca_certificate), q(dir / "ca.key"), q(dir / "server.ext"),
                    q(out.server_certificate)),
    };
    for (const auto& command : commands) {
        if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
            throw std::runtime_error("openssl failed: " + command);
    }
    return out;
}

}  // namespace savrun::testing
