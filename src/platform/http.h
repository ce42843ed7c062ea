// HTTP(S) requests: one small client interface over the platform's library.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace savrun::platform {

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string method;  // "GET", "POST", "PUT", "PATCH", "DELETE"
    std::string url;
    std::vector<HttpHeader> headers;
    std::optional<std::string> body;  // sent as is; the caller sets Content-Type
};

// A streamed answer: the body's pieces are handed over in order, with the
// status and the head, instead of being kept in the response's body; false
// from `on_piece` breaks the exchange off (a read_body failure).
struct HttpPieceSink {
    std::function<bool(std::uint16_t status, const std::vector<HttpHeader>& head, std::string_view piece)> on_piece;
    // Replaces the client's limit for this exchange (a download takes longer).
    std::optional<std::chrono::milliseconds> timeout;
};

struct HttpResponse {
    std::uint16_t status = 0;
    std::vector<HttpHeader> headers;  // names in lower case, in arrival order
    std::string body;

    // Every value of the header `lower_name`, in arrival order.
    std::vector<std::string_view> header_values(std::string_view lower_name) const;
};

// Where an exchange broke off: before a response head arrived (nothing
// usable came back), or while its body was being read.
enum class HttpFailureStage { send, read_body };

struct HttpFailure {
    HttpFailureStage stage;
    std::string text;  // the transport's own description
};

using HttpResult = std::expected<HttpResponse, HttpFailure>;

struct HttpClientSettings {
    // Whole exchange, connection included.
    std::chrono::milliseconds timeout{30'000};

    // Test seams: trust only the certificates in this file instead of the
    // system store, and send connections for "host:port" to another place
    // (entries "host:port:connect-host:connect-port").
    std::optional<std::filesystem::path> trust_only_ca_file;
    std::vector<std::string> connect_to;
};

// A client that any number of threads may use at once; requests share its
// connection pool. The system's trust store is used and the proxy
// environment (http_proxy, https_proxy, no_proxy) is honoured, except that
// loopback addresses are always reached directly. No redirect is followed.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual HttpResult send(const HttpRequest& request) = 0;
    // The answer's body goes to `stream` piece by piece; the result's body
    // stays empty.
    virtual HttpResult send_streamed(const HttpRequest& request, const HttpPieceSink& stream) = 0;
};

std::shared_ptr<HttpClient> make_http_client(const HttpClientSettings& settings);

// An exchange whose answer body is read piece by piece for as long as it
// lasts (a model's streamed answer, a large download): only connecting has
// a time limit; the caller decides how long it waits for each piece.
struct HttpStreamSettings {
    std::chrono::milliseconds connect_timeout{5'000};
    // Off: always connect directly, whatever the proxy environment says.
    bool use_proxy = true;
};

struct HttpStreamHead {
    std::uint16_t status = 0;
    std::vector<HttpHeader> headers;  // names in lower case, in arrival order
};

// One thread at a time; dropping it closes the connection.
class HttpStream {
public:
    virtual ~HttpStream() = default;
    // Runs the exchange for at most `wait` and answers the body bytes that
    // arrived meanwhile (possibly none). The failure says whether the head
    // had arrived (read_body) or not (send).
    virtual std::expected<std::string, HttpFailure> next(std::chrono::milliseconds wait) = 0;
    // Once the answer's head arrived.
    virtual const std::optional<HttpStreamHead>& head() const = 0;
    // The body ended (after the pieces already answered).
    virtual bool finished() const = 0;
};

// Starts the exchange; nothing is waited for here.
std::expected<std::unique_ptr<HttpStream>, HttpFailure> open_http_stream(const HttpRequest& request,
                                                                         const HttpStreamSettings& settings);

// "localhost", 127.0.0.0/8 and ::1 (with or without brackets).
bool is_loopback_host(std::string_view host);

}  // namespace savrun::platform
