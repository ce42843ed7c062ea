// A small HTTP/1.1 server on the loopback interface, for the bridge that
// serves the page to a local browser: bodies by Content-Length only,
// keep-alive, size and time limits. A request's head is read in
// http_head.h, an answer's bytes are written in http_answer.h, a stream's
// writes wait in the queue of http_stream.h.
//
// The model. Threads: up to N request loops (`Connections`,
// http_connections.h; each one thread with its own poller, the first also
// owning the listener; the first runs from the start, each other one starts
// when a kept-alive trusted connection finds every running loop holding
// some, so that their number follows the live connections),
// one stream loop (`StreamLoop`, http_stream_loop.h), and the handlers'
// threads, which answer through a `Reply` from wherever they finish. A
// connection belongs to one loop at a time, and only that loop's thread
// reads, writes or closes its socket. It moves at most twice, and only
// between two requests: the first loop accepts it and keeps it while it is
// untrusted; a kept-alive trusted connection leaves for the loop `place`
// chose (the running one that holds the fewest, or a new one) at the end of the turn in which its first answer went out whole,
// with nothing of its next request read, nothing queued for it and no
// answer on its way (the channel's `waiting`, `answered`, `rest_pending`
// clear); and a connection whose answer is a stream leaves, head and all,
// for the stream loop at the end of the turn that took that answer, and
// stays there until it closes. Answers keep the order of their requests
// because a loop reads a connection's next request only once the last
// answer is wholly written (Sending, then Head again): pipelined requests
// wait unread in the connection's buffer, and an answer handed in for any
// other request than the one waiting is dropped. The one exception to "I/O
// on the owning loop" is the direct write: a handler thread that answers
// while its connection waits for that answer alone (`Channel::waiting`
// equals its request) writes it to the socket itself under
// `Channel::mutex`, which spares a short call the hand-off to the loop and
// the wake-up; what the socket does not take goes to the loop's inbox as an
// unsent rest, and the loop, which never writes while a request waits, goes
// on from there.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/loopback_listener.h"
#include "shell/http_answer.h"
#include "shell/http_head.h"

namespace savrun::shell::http {

class Connections;
struct Channel;
struct LoopGroup;
class StreamLoop;

// What a handler may still do for its request once its reply moved on (into
// the callback that answers): give a fallback, and see whether the answer
// was handed in already on the server's thread.
class ReplyDeadline {
public:
    // The answer was handed in during the handler's own call on the
    // server's thread (a short call answered right there): no fallback is
    // needed. False on any other thread.
    bool answered() const;
    // As Reply::answer_by.
    void answer_by(std::chrono::steady_clock::time_point deadline, Response fallback) const;

private:
    friend class Reply;
    ReplyDeadline(std::weak_ptr<Connections> server, std::uint64_t connection, std::uint64_t request)
        : server_(std::move(server)), connection_(connection), request_(request) {}
    std::weak_ptr<Connections> server_;
    std::uint64_t connection_;
    std::uint64_t request_;
};

// The one answer to one request. Movable, any thread; a reply dropped
// without an answer answers 500.
class Reply {
public:
    Reply() = default;
    Reply(std::weak_ptr<Connections> server, std::uint64_t connection, std::uint64_t request,
          std::shared_ptr<Channel> channel = nullptr)
        : server_(std::move(server)), connection_(connection), request_(request), channel_(std::move(channel)) {}
    Reply(Reply&& other) noexcept
        : server_(std::move(other.server_)),
          connection_(std::exchange(other.connection_, 0)),
          request_(std::exchange(other.request_, 0)),
          channel_(std::move(other.channel_)) {}
    Reply& operator=(Reply&& other) noexcept;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply();

    // The answer goes out from this thread when nothing else is queued for
    // the connection; otherwise through the server's thread.
    void send(Response response);
    // The head goes out without a length; the body is what the stream
    // writes until it ends, and the connection closes then.
    std::shared_ptr<Stream> open_stream(Response head, StreamOptions options);
    // Without an answer by `deadline`, `fallback` is sent instead and the
    // late answer is dropped.
    void answer_by(std::chrono::steady_clock::time_point deadline, Response fallback) const;
    // The same request, for after this reply moved on.
    ReplyDeadline deadline() const { return {server_, connection_, request_}; }

private:
    std::weak_ptr<Connections> server_;
    std::uint64_t connection_ = 0;
    std::uint64_t request_ = 0;
    // The connection's socket, for an answer written from the thread that
    // has it.
    std::shared_ptr<Channel> channel_;
};

// What the handler decides from a request's head alone, before any of its
// body is read.
struct HeadVerdict {
    // Answered at once, without reading the body; the connection closes.
    std::optional<Response> refusal;
    // The request proved it may use the server: its connection may take
    // one of the slots kept for such connections.
    bool trusted = false;
};

struct Handler {
    std::function<HeadVerdict(const Request& head)> check_head;
    // Runs on the server's thread: hand longer work elsewhere and answer
    // through the reply from there. The request is the connection's own,
    // whose buffers serve its next request: what the handler keeps past
    // the call, it moves or copies out.
    std::function<void(Request& request, Reply reply)> handle;
};

struct Limits {
    std::size_t max_header_bytes = 16 * 1024;
    std::size_t max_body_bytes = 64 * 1024 * 1024;
    // Open connections in all; `kept_for_trusted` of them only for
    // connections that sent a trusted request, or that have not sent a head
    // yet (one whose first head is untrusted keeps no such slot). When every
    // slot is taken, or the untrusted share is full as an untrusted head
    // arrives, the untrusted one that has waited longest for its request's
    // head gives way; with none waiting, the newcomer gets 503.
    std::size_t max_connections = 64;
    std::size_t kept_for_trusted = 8;
    // No byte at all between requests.
    std::chrono::milliseconds idle_timeout{60000};
    // The whole head, from its first byte.
    std::chrono::milliseconds head_timeout{10000};
    // The body: this long, plus the time its length takes at the rate below.
    std::chrono::milliseconds body_grace{10000};
    std::size_t min_body_bytes_per_second = 1024 * 1024;
    // An answer the peer does not take.
    std::chrono::milliseconds send_timeout{60000};
    // Threads that read requests and answer the short ones, at most. The
    // first accepts and keeps every connection that has not proved it may
    // use the server; a kept-alive connection that has goes, after its first
    // answer, to the running thread that holds the fewest, or to a new one
    // when each holds some, so that many clients' calls are answered side
    // by side and the threads follow the live connections. 0: one per
    // processor the process may run on.
    std::size_t request_loops = 0;
};

class Server {
public:
    // Binds 127.0.0.1 (port 0: any free port) and serves on threads of its
    // own, and sends streams on another.
    static Result<std::unique_ptr<Server>> start(std::uint16_t port, Handler handler, Limits limits = {});
    // The same in two steps, for a handler that must know the port: binds,
    // and nothing is served until `serve`.
    static Result<std::unique_ptr<Server>> bind(std::uint16_t port, Limits limits = {});
    // Starts the threads, once. Whatever `handler` reads must be in place
    // before this call: the threads see what was written before they start.
    Result<void> serve(Handler handler);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const { return port_; }
    // Stops accepting, ends every stream and closes every connection; a
    // reply that comes later finds nobody to answer.
    void stop();

private:
    Server() = default;
    // Bound and not yet served.
    std::optional<platform::LoopbackListener> listener_;
    Limits limits_;
    // The first accepts.
    std::vector<std::shared_ptr<Connections>> loops_;
    // The loops' threads, started as they are needed.
    std::shared_ptr<LoopGroup> group_;
    std::shared_ptr<StreamLoop> streams_;
    std::thread stream_loop_;
    std::uint16_t port_ = 0;
};

}  // namespace savrun::shell::http
