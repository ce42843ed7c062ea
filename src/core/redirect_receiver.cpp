#include "core/redirect_receiver.h"

#include <algorithm>
#include <iterator>
#include <span>
#include <unordered_map>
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

// One connection while its request line comes in, read on its own so that
// a slow client holds only itself.
struct Pending {
    explicit Pending(platform::LoopbackConnection c) : connection(std::move(c)) {}
    platform::LoopbackConnection connection;
    std::string bytes;
    // For the whole request line, from the accept.
    Clock::time_point deadline;
};

// Only a whole line (or a full buffer) is judged: a client that sends half
// a line and waits must not decide the wait with what it left out.
bool line_ended(const Pending& pending) {
    return pending.bytes.size() >= kRedirectRequestBytes || pending.bytes.find('\n') != std::string::npos;
}

// The judged request of one connection: its outcome when it decides the wait.
std::optional<Result<std::string>> serve_request(platform::LoopbackConnection& connection, std::string_view bytes,
                                                 const RedirectWait& wait) {
    // The answer is a page of a few hundred bytes, which the socket's buffer
    // takes at once; the limit is for a peer that takes nothing at all.
    ignore_failure(connection.set_blocking(wait.receive_timeout), "a connection left non-blocking may lose its page");
    ignore_failure(connection.set_send_timeout(wait.receive_timeout), "without it the write waits for the peer");
    const std::string request = base::utf8_lossy(bytes);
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

// The connections being read, each until its line ends, its peer stops or
// its receive time is over.
class PendingRequests {
public:
    PendingRequests(platform::IoPoller& poller, const RedirectWait& wait) : poller_(poller), wait_(wait) {}

    void accept_all(platform::LoopbackListener& listener) {
        while (auto accepted = listener.try_accept()) {
            if (accepted->set_nonblocking()) continue;
            // At the cap the one that has waited longest gives way.
            if (pending_.size() >= kRedirectConnections) drop(oldest());
            const auto key = next_key_++;
            auto [it, _] = pending_.emplace(key, Pending(std::move(*accepted)));
            it->second.deadline = Clock::now() + wait_.receive_timeout;
            if (poller_.watch(it->second.connection, key, platform::IoPoller::kRead)) drop(key);
        }
    }

    // What the connection sent; its outcome when its request decided the wait.
    std::optional<Result<std::string>> read(std::uint64_t key) {
        auto it = pending_.find(key);
        if (it == pending_.end()) return std::nullopt;
        Pending& pending = it->second;
        char chunk[kRedirectRequestBytes];
        auto got = pending.connection.read_some(std::span<char>(chunk, kRedirectRequestBytes - pending.bytes.size()));
        if (got.status == platform::LoopbackConnection::Io::WouldBlock) return std::nullopt;
        if (got.status == platform::LoopbackConnection::Io::Done) {
            pending.bytes.append(chunk, got.bytes);
            if (!line_ended(pending)) return std::nullopt;
        }
        // A whole line, or the peer stopped sending.
        return finish(it);
    }

    // The connections whose receive time is over.
    std::optional<Result<std::string>> expire(Clock::time_point now) {
        for (auto it = pending_.begin(); it != pending_.end();) {
            auto next = std::next(it);
            if (now >= it->second.deadline)
                if (auto outcome = finish(it)) return outcome;
            it = next;
        }
        return std::nullopt;
    }

    // The nearest receive time, for the poller's wait.
    std::optional<Clock::time_point> next_deadline() const {
        std::optional<Clock::time_point> next;
        for (const auto& [key, pending] : pending_)
            if (!next || pending.deadline < *next) next = pending.deadline;
        return next;
    }

private:
    // Nothing at all is an empty request (404); half a line is dropped
    // unanswered, for it is not a request.
    std::optional<Result<std::string>> finish(std::unordered_map<std::uint64_t, Pending>::iterator it) {
        Pending pending = std::move(it->second);
        poller_.forget(pending.connection);
        pending_.erase(it);
        if (!pending.bytes.empty() && !line_ended(pending)) return std::nullopt;
        return serve_request(pending.connection, pending.bytes, wait_);
    }
    std::uint64_t oldest() const {
        auto it = std::min_element(pending_.begin(), pending_.end(),
                                   [](const auto& a, const auto& b) { return a.second.deadline < b.second.deadline; });
        return it->first;
    }
    void drop(std::uint64_t key) {
        auto it = pending_.find(key);
        if (it == pending_.end()) return;
        poller_.forget(it->second.connection);
        pending_.erase(it);
    }

    platform::IoPoller& poller_;
    const RedirectWait& wait_;
    std::unordered_map<std::uint64_t, Pending> pending_;
    std::uint64_t next_key_ = 1;
};

constexpr std::uint64_t kListenerKey = 0;

}  // namespace

std::optional<platform::LoopbackListener> bind_first_free_port(std::span<const std::uint16_t> ports) {
    for (auto port : ports)
        if (auto listener = platform::LoopbackListener::bind(port, kRedirectBacklog)) return std::move(*listener);
    return std::nullopt;
}

Result<std::string> receive_redirect(platform::LoopbackListener listener, const RedirectWait& wait) {
    if (auto failed = listener.set_nonblocking()) return std::unexpected(wait.config_failed(failed));
    auto poller = platform::IoPoller::create();
    if (!poller) return std::unexpected(wait.config_failed(poller.error()));
    if (auto failed = poller->watch(listener, kListenerKey)) return std::unexpected(wait.config_failed(failed));
    PendingRequests requests(*poller, wait);
    const auto deadline = Clock::now() + wait.life;
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) return std::unexpected(wait.timeout_error);
        if (wait.cancelled()) return std::unexpected(wait.cancelled_error);
        if (auto outcome = requests.expire(now)) return std::move(*outcome);
        // The cancel and the deadline are looked at every `poll` at least.
        auto until = std::min(deadline, now + wait.poll);
        if (auto next = requests.next_deadline()) until = std::min(until, *next);
        const auto timeout = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        for (const auto& event : poller->wait(timeout)) {
            if (event.key == platform::IoPoller::kWakeKey) continue;
            if (event.key == kListenerKey) {
                requests.accept_all(listener);
            } else if (auto outcome = requests.read(event.key)) {
                return std::move(*outcome);
            }
        }
    }
}

}  // namespace savrun::core
