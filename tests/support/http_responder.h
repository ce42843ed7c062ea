// A scripted HTTP/1.1 server on the loopback interface for tests: it records
// every request it receives and answers from a script (status, headers,
// body, an optional delay). With certificate files it speaks HTTPS.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace savrun::testing {

struct RecordedRequest {
    std::string method;
    std::string path;   // the target before "?"
    std::string query;  // after "?", empty when there is none
    bool has_query = false;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;

    // The first value of a header (name in any case); empty when absent.
    std::string header(std::string_view name) const;
    std::size_t header_count(std::string_view name) const;
};

struct ScriptedReply {
    ScriptedReply(int status_ = 200, std::string body_ = {},
                  std::vector<std::pair<std::string, std::string>> headers_ = {})
        : status(status_), body(std::move(body_)), headers(std::move(headers_)) {}

    int status;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};
    // Closes the connection after reading the request, without any answer.
    bool hang_up = false;
    // Announces the whole body but sends only this many bytes of it.
    std::optional<std::size_t> cut_body_after;
    // Sent after the body, each after its pause; announced with the body.
    std::vector<std::pair<std::chrono::milliseconds, std::string>> pieces;
    // Announced in place of the real length ("2000000").
    std::optional<std::string> content_length;
    // No length announced: the body ends when the connection closes.
    bool until_close = false;
    // After the pieces: asked for more until it answers none (it may wait,
    // for instance for the requests a streamed answer responds to).
    std::function<std::optional<std::string>()> feed;

    static ScriptedReply json(int status, std::string body) {
        return ScriptedReply{status, std::move(body), {{"Content-Type", "application/json"}}};
    }
};

class HttpResponder {
public:
    struct Tls {
        std::filesystem::path certificate_chain;  // PEM
        std::filesystem::path private_key;        // PEM
    };

    // Listens on 127.0.0.1, on the given port or (0) one of the system's choice.
    explicit HttpResponder(std::optional<Tls> tls = std::nullopt, std::uint16_t port = 0);
    ~HttpResponder();
    HttpResponder(const HttpResponder&) = delete;
    HttpResponder& operator=(const HttpResponder&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" (or https).
    std::string base_url() const;

    // Replies are used in the order queued; once the queue is empty the
    // handler answers, and without one every request gets 404.
    void queue(ScriptedReply reply);
    // Runs on the responder's connection thread for each request that finds
    // no queued reply.
    void set_handler(std::function<ScriptedReply(const RecordedRequest&)> handler);

    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;
    // Waits until at least `count` requests arrived; false at the time-out.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
    // Forgets recorded requests, queued replies and the handler.
    void reset();

private:
    void accept_loop();
    void serve(int fd);
    ScriptedReply next_reply(const RecordedRequest& request);
    // Sleeps up to `delay`; returns early when the responder stops.
    void pause(std::chrono::milliseconds delay);

    std::optional<Tls> tls_;
    void* tls_context_ = nullptr;  // SSL_CTX*
    int listen_fd_ = -1;
    int wake_fds_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;

    // Guards everything below; connection threads take it briefly.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<RecordedRequest> requests_;
    std::deque<ScriptedReply> queued_;
    std::function<ScriptedReply(const RecordedRequest&)> handler_;
    std::vector<std::thread> connections_;
};

// A port on 127.0.0.1 where nothing listens (bound once, then released).
std::uint16_t unused_loopback_port();

// A throw-away certificate authority and a server certificate it signed for
// the given DNS names and 127.0.0.1, made with the openssl program.
struct TestCertificates {
    std::filesystem::path ca_certificate;
    std::filesystem::path server_certificate;
    std::filesystem::path server_key;
};
TestCertificates make_test_certificates(const std::filesystem::path& dir, const std::vector<std::string>& dns_names);

}  // namespace savrun::testing
