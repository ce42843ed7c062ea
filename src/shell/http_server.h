// A small HTTP/1.1 server on the loopback interface, for the bridge that
// serves the page to a local browser. Bodies by Content-Length only, keep-
// alive, size and time limits, one thread for every connection together:
// handlers answer through a `Reply` from whatever thread they finish on,
// which writes the answer itself when the socket takes it at once.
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

namespace savrun::shell::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;    // the target up to "?", not decoded
    std::string query;   // after "?", not decoded
    Headers headers;     // names lower-cased
    std::string body;

    // The first header of that (lower-case) name.
    std::optional<std::string_view> header(std::string_view name) const;
    // The decoded value of a query parameter.
    std::optional<std::string> query_param(std::string_view name) const;
};

struct Response {
    int status = 200;
    Headers headers;
    std::string body;
};

// A body written for as long as the handler likes (server-sent events).
class Stream {
public:
    virtual ~Stream() = default;
    // Any thread. Queues bytes; false once the stream has ended (the peer
    // went away or the server stops). A write that finds the queue full is
    // dropped, and the peer is told so once there is room again.
    virtual bool write(std::string bytes) = 0;
    // The same, for bytes that other streams send too: they are shared,
    // never copied.
    virtual bool write_shared(std::shared_ptr<const std::string> bytes) = 0;
    virtual bool ended() const = 0;
    // Ends the stream; the connection closes once what is queued went out.
    virtual void end() = 0;
};

struct StreamOptions {
    // Written whenever the stream was quiet this long, so that a peer that
    // went away is noticed.
    std::string heartbeat;
    std::chrono::milliseconds heartbeat_every{15000};
    // Bytes written and not yet taken by the system, held in memory.
    std::size_t max_queued_bytes = 32 * 1024 * 1024;
    // Past that, writes wait in order in a temporary file of at most this
    // many bytes (0: none), for a peer that reads slower than they come.
    // A write past both is dropped (the writer is never held back); once
    // half of the memory's room is free again, `lag_notice` goes out in the
    // place of what was dropped. Without a notice the stream ends instead.
    std::size_t max_spilled_bytes = 0;
    std::string lag_notice;
};

class Connections;
struct Channel;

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
          request_(other.request_),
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
    // through the reply from there.
    std::function<void(Request request, Reply reply)> handle;
};

struct Limits {
    std::size_t max_header_bytes = 16 * 1024;
    std::size_t max_body_bytes = 64 * 1024 * 1024;
    // Open connections in all; `kept_for_trusted` of them only for
    // connections that sent a trusted request. When the others fill theirs,
    // the one that has waited longest for its request's head gives way.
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
};

class Server {
public:
    // Binds 127.0.0.1 (port 0: any free port) and serves on a thread of its
    // own.
    static Result<std::unique_ptr<Server>> start(std::uint16_t port, Handler handler, Limits limits = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const { return port_; }
    // Stops accepting, ends every stream and closes every connection; a
    // reply that comes later finds nobody to answer.
    void stop();

private:
    Server() = default;
    std::shared_ptr<Connections> connections_;
    std::thread loop_;
    std::uint16_t port_ = 0;
};

std::string_view status_text(int status);

// A header value or list item without the spaces and tabs around it.
std::string_view trim_spaces(std::string_view text);

}  // namespace savrun::shell::http
