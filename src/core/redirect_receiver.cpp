#include "core/redirect_receiver.h"

#include <thread>
#include <utility>
#include <vector>

#include "base/encoding.h"
#include "base/text.h"
#include "base/utf8.h"

namespace savrun::core {

namespace {

using Clock = std::chrono::steady_clock;

// The words of a text split at Unicode white space.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        auto c = base::utf8_next(text, pos);
        if (c && base::is_unicode_whitespace(*c)) {
            if (!current.empty()) out.push_back(std::exchange(current, {}));
        } else {
            current.append(text.substr(start, pos - start));
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

class ConnectionWriter final : public base::ByteWriter {
public:
    explicit ConnectionWriter(platform::LoopbackConnection& connection) : connection_(connection) {}
    std::expected<void, std::error_code> write_all(std::string_view bytes) override {
        return connection_.write_all(bytes);
    }

private:
    platform::LoopbackConnection& connection_;
};

// What a connection sent of its request within the receive time.
struct RequestStart {
    enum Kind { Line, Nothing, Partial } kind = Nothing;
    std::string bytes;
};

// Reads until the request line ends, the buffer is full, the peer stops
// or the receive time is over, whichever comes first. Only a whole line
// (or a full buffer) is judged: a client that sends half a line and waits
// must not decide the wait with what it left out.
RequestStart read_request_start(platform::LoopbackConnection& connection, std::chrono::milliseconds receive_timeout) {
    const auto deadline = Clock::now() + receive_timeout;
    RequestStart start;
    while (start.bytes.size() < kRedirectRequestBytes) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // A receive time of 0 would mean no limit at all.
        if (left.count() <= 0) break;
        ignore_failure(connection.set_blocking(left), "a connection left non-blocking reads nothing and gets 404");
        std::string piece = connection.read_once(kRedirectRequestBytes - start.bytes.size());
        if (piece.empty()) break;
        start.bytes += piece;
        if (start.bytes.find('\n') != std::string::npos) {
            start.kind = RequestStart::Line;
            return start;
        }
    }
    if (start.bytes.size() >= kRedirectRequestBytes) start.kind = RequestStart::Line;
    else start.kind = start.bytes.empty() ? RequestStart::Nothing : RequestStart::Partial;
    return start;
}

// One accepted connection: its outcome when it decides the wait.
std::optional<Result<std::string>> serve_connection(platform::LoopbackConnection& connection,
                                                    const RedirectWait& wait) {
    auto start = read_request_start(connection, wait.receive_timeout);
    // Dropped unanswered: it is not a request.
    if (start.kind == RequestStart::Partial) return std::nullopt;
    const std::string request = base::utf8_lossy(start.bytes);
    const auto parts = words(request);
    const std::string target = parts.size() > 1 ? parts[1] : std::string();
    const auto mark = target.find('?');
    const std::string_view path = std::string_view(target).substr(0, mark);
    const std::string_view query =
        mark == std::string::npos ? std::string_view() : std::string_view(target).substr(mark + 1);
    if (path != wait.path) {
        ignore_failure(connection.write_all(kRedirectNotFound), "the visitor of another path gets nothing else either");
        return std::nullopt;
    }
    auto verdict = wait.judge(query);
    ConnectionWriter writer(connection);
    ignore_failure(base::write_html_response(writer, wait.page(verdict.success_page)),
                   "the page is a courtesy: the outcome is what the redirect carried");
    return std::move(verdict.outcome);
}

}  // namespace

std::optional<platform::LoopbackListener> bind_first_free_port(std::span<const std::uint16_t> ports) {
    for (auto port : ports)
        if (auto listener = platform::LoopbackListener::bind(port, kRedirectBacklog)) return std::move(*listener);
    return std::nullopt;
}

Result<std::string> receive_redirect(platform::LoopbackListener listener, const RedirectWait& wait) {
    if (auto failed = listener.set_nonblocking()) return std::unexpected(wait.config_failed(failed));
    const auto deadline = Clock::now() + wait.life;
    for (;;) {
        if (Clock::now() >= deadline) return std::unexpected(wait.timeout_error);
        if (wait.cancelled()) return std::unexpected(wait.cancelled_error);
        auto connection = listener.try_accept();
        if (!connection) {
            std::this_thread::sleep_for(wait.poll);
            continue;
        }
        if (auto outcome = serve_connection(*connection, wait)) return std::move(*outcome);
    }
}

}  // namespace savrun::core
