// The answers of the loopback server (shell/http_server.h): a whole answer,
// the body of a stream, and the bytes of an answer's head and body.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/http_head.h"

namespace savrun::shell::http {

struct Response {
    Response() = default;
    Response(int status_, Headers headers_ = {}, std::string body_ = {})
        : status(status_), headers(std::move(headers_)), body(std::move(body_)) {}

    int status = 200;
    Headers headers;
    std::string body;
    // Header lines fixed when the program was built, each "Name: value\r\n",
    // written before `headers`: an answer of a common kind allocates none.
    std::string_view fixed_headers;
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

std::string_view status_text(int status);

// The head of an answer, with its length when it has one.
std::string head_text(const Response& response, std::optional<std::size_t> length, bool keep_alive);
void append_head(std::string& out, const Response& response, std::optional<std::size_t> length, bool keep_alive);

// The head and body of an answer that is not a stream.
std::string answer_bytes(const Response& response, bool keep_alive, bool head_only);
void append_answer(std::string& out, const Response& response, bool keep_alive, bool head_only);

// A plain-text answer of the status and its text.
Response error_response(int status);

}  // namespace savrun::shell::http
