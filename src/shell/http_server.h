// A small HTTP/1.1 server on the loopback interface, for the bridge that
// serves the page to a local browser. Bodies by Content-Length only, keep-
// alive, size limits, one thread per connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// Writes a streamed body; false once the peer is gone or the server stops.
class StreamWriter {
public:
    virtual ~StreamWriter() = default;
    virtual bool write(std::string_view data) = 0;
    virtual bool stopping() const = 0;
};

struct Response {
    int status = 200;
    Headers headers;
    std::string body;
    // When set, the headers go out without a length, this writes the body
    // for as long as it likes, and the connection closes afterwards.
    std::function<void(StreamWriter&)> stream;
};

using Handler = std::function<Response(const Request&)>;

struct Limits {
    std::size_t max_header_bytes = 16 * 1024;
    std::size_t max_body_bytes = 64 * 1024 * 1024;
    std::size_t max_connections = 64;
    int idle_timeout_seconds = 60;
};

class Server {
public:
    // Binds 127.0.0.1 (port 0: any free port) and starts accepting on a
    // thread of its own.
    static TextResult<std::unique_ptr<Server>> start(std::uint16_t port, Handler handler, Limits limits = {});
    ~Server();

    std::uint16_t port() const { return port_; }
    // Stops accepting and tells streams to end; open connections close on
    // their own.
    void stop();

    struct State;

private:
    Server() = default;
    std::shared_ptr<State> state_;
    std::uint16_t port_ = 0;
};

std::string_view status_text(int status);

}  // namespace savrun::shell::http
