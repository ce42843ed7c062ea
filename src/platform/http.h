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

// The common ways a transfer fails, each told by one Spanish phrase.
enum class TransportFault { resolve, connect, timeout, tls, cut, other };

// What an HttpFailure's text says: the fault's phrase with the transport's
// own (English) detail in brackets at the end; the detail alone for `other`.
std::string transport_failure_text(TransportFault fault, std::string_view detail);

struct HttpClientSettings {
    // Whole exchange of `send`, connection included.
    std::chrono::milliseconds timeout{30'000};

    // Test seams: trust only the certificates in this file instead of the
    // system store, and send connections for "host:port" to another place
    // (entries "host:port:connect-host:connect-port").
    std::optional<std::filesystem::path> trust_only_ca_file;
    std::vector<std::string> connect_to;
};

// How one streamed exchange runs: its answer body is read piece by piece for
// as long as it lasts (a model's streamed answer, a large download).
struct HttpStreamSettings {
    std::chrono::milliseconds connect_timeout{5'000};
    // The whole exchange, body included; none leaves the limit to the caller,
    // who decides how long it waits for each piece.
    std::optional<std::chrono::milliseconds> total_timeout;
    // Redirects followed (to http and https only); 0 answers a redirect as it
    // is. One more than allowed fails the exchange before any head.
    int max_redirects = 0;
    // Off: always connect directly, whatever the proxy environment says.
    bool use_proxy = true;
};

struct HttpStreamHead {
    std::uint16_t status = 0;
    std::vector<HttpHeader> headers;  // names in lower case, in arrival order
    std::string url;                  // the address that answered, after redirects
};

// One thread at a time; dropping it closes the connection.
class HttpStream {
public:
    virtual ~HttpStream() = default;
    // Runs the exchange for at most `wait` and answers the body bytes that
    // arrived meanwhile (possibly none). The failure says whether the final
    // head had arrived (read_body) or not (send).
    virtual std::expected<std::string, HttpFailure> next(std::chrono::milliseconds wait) = 0;
    // Once the final answer's head arrived (never a followed redirect's).
    virtual const std::optional<HttpStreamHead>& head() const = 0;
    // The body ended (after the pieces already answered).
    virtual bool finished() const = 0;
};

// A client that any number of threads may use at once; requests share its
// connection pool. The system's trust store is used and the proxy
// environment (http_proxy, https_proxy, no_proxy) is honoured, except that
// loopback addresses are always reached directly.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    // The whole answer; no redirect is followed.
    virtual HttpResult send(const HttpRequest& request) = 0;
    // Starts a streamed exchange; nothing is waited for here. The stream
    // keeps what it needs of the client.
    virtual std::expected<std::unique_ptr<HttpStream>, HttpFailure> open_stream(const HttpRequest& request,
                                                                              const HttpStreamSettings& settings) = 0;
};

std::shared_ptr<HttpClient> make_http_client(const HttpClientSettings& settings);

// "localhost", 127.0.0.0/8 and ::1 (with or without brackets).
bool is_loopback_host(std::string_view host);

}  // namespace savrun::platform
