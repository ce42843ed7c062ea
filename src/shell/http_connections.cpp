// The per-connection machine of a request loop: reading a request's head
// and body, handing it to the handler, taking its answer (from this thread,
// the inbox or a direct write), sending it, and the time limits of each
// phase. See the model in http_server.h.
#include "shell/http_connections.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <span>
#include <string_view>

#include "base/text.h"

namespace savrun::shell::http {

namespace {

using platform::LoopbackConnection;
using Io = LoopbackConnection::Io;

// How long a refused request's unread body is still taken in and dropped,
// so that the peer reads the refusal instead of a reset connection.
constexpr std::chrono::milliseconds kDrainTime{2000};

// The most room a connection's send buffer keeps between answers.
constexpr std::size_t kKeptOutBytes = 64 * 1024;

}  // namespace

bool Connections::send_directly(Channel& channel, std::uint64_t request, const Response& response) {
    std::unique_lock lock(channel.mutex);
    if (!channel.socket || channel.waiting != request || !channel.keep_alive || stopping_) return false;
    channel.waiting = 0;
    // The answering thread's own buffer, kept from one answer to the next
    // unless a large one left it large.
    thread_local std::string bytes;
    if (bytes.capacity() > kKeptOutBytes) std::string().swap(bytes);
    bytes.clear();
    append_answer(bytes, response, true, channel.head_only);
    auto* socket = const_cast<LoopbackConnection*>(channel.socket);
    auto sent = socket->write_some(std::string_view(bytes));
    if (sent.status == Io::WouldBlock) sent.bytes = 0;
    if (sent.status == Io::Done || sent.status == Io::WouldBlock) {
        if (sent.bytes == bytes.size()) {
            channel.answered = true;
            // The next request is watched for from here; the server's
            // thread moves on when it sees it (or at its next tick).
            if (poller_.change(*socket, channel.key, platform::IoPoller::kRead)) channel.answered = false;
            else return true;
        }
    }
    // The rest goes out from the server's thread, which also finds a
    // failed socket there.
    channel.rest_pending = true;
    const std::uint64_t key = channel.key;
    lock.unlock();
    {
        std::lock_guard inbox(inbox_mutex_);
        if (stopping_) return true;
        answers_.push_back({key, request, UnsentRest{bytes.substr(sent.bytes)}});
    }
    wake();
    return true;
}

bool Connections::claim(Conn& conn) {
    std::lock_guard lock(conn.channel->mutex);
    conn.channel->waiting = 0;
    return !conn.channel->answered;
}

void Connections::answered_elsewhere(std::uint64_t id, Conn& conn) {
    {
        std::lock_guard lock(conn.channel->mutex);
        conn.channel->answered = false;
    }
    // The answering thread watches for reading already.
    conn.interest = platform::IoPoller::kRead;
    conn.fallback.reset();
    conn.deadline.reset();
    conn.phase = Phase::Sending;
    conn.last_progress = Clock::now();
    after_sent(id, conn);
}

void Connections::on_event(const platform::IoPoller::Event& event) {
    if (event.key == kListenerKey) return accept_all();
    auto it = conns_.find(event.key);
    if (it == conns_.end()) return;
    Conn& conn = it->second;
    // On its way to the stream loop, which looks at the socket from then on.
    if (conn.phase == Phase::Streaming) return;
    // The peer is gone both ways: nothing more can be said to it.
    if (event.broken) return closing_.push_back(event.key);
    if (conn.phase == Phase::Waiting && conn.channel->answered) {
        answered_elsewhere(event.key, conn);
        if (!conns_.contains(event.key)) return;
    }
    if (event.writable) flush(event.key, conn);
    if (event.readable) read_from(event.key, conn);
}

void Connections::read_from(std::uint64_t id, Conn& conn) {
    char chunk[64 * 1024];
    // A peer that sends without pause, many requests answered right here,
    // holds the loop for so much at most: the poller brings it back.
    constexpr int kReadsPerTurn = 16;
    for (int reads = 0; reads < kReadsPerTurn; ++reads) {
        if (conn.phase == Phase::Waiting || conn.phase == Phase::Sending || conn.phase == Phase::Streaming) return;
        // What comes next is read by the loop it moves to.
        if (conn.moving) return;
        std::size_t room = sizeof chunk;
        if (conn.phase == Phase::Body) room = std::min(room, conn.body_length - conn.request.body.size());
        auto got = conn.socket.read_some(std::span<char>(chunk, room));
        if (got.status == Io::WouldBlock) return;
        if (got.status != Io::Done) return closing_.push_back(id);
        const auto now = Clock::now();
        conn.last_progress = now;
        switch (conn.phase) {
            case Phase::Head:
                if (conn.in.empty()) conn.deadline = now + limits_.head_timeout;
                conn.in.append(chunk, got.bytes);
                advance(id, conn);
                if (!conns_.contains(id)) return;
                break;
            case Phase::Body:
                conn.request.body.append(chunk, got.bytes);
                if (conn.request.body.size() == conn.body_length) dispatch(id, conn);
                break;
            case Phase::Draining:
                // A refused body is dropped.
                break;
            default:
                return;
        }
        // A read that did not fill its room took all the system had: what
        // comes later is reported by the poller (level-triggered), so the
        // socket is not asked again only to say it has nothing.
        if (got.bytes < room) return;
    }
}

void Connections::advance(std::uint64_t id, Conn& conn) {
    // Requests that came in one piece are taken one after the other, not
    // one inside the other's answer.
    if (conn.advancing) {
        conn.advance_again = true;
        return;
    }
    conn.advancing = true;
    do {
        conn.advance_again = false;
        advance_once(id, conn);
    } while (conn.advance_again);
    conn.advancing = false;
}

void Connections::advance_once(std::uint64_t id, Conn& conn) {
    if (conn.phase != Phase::Head || conn.in.empty()) return;
    auto head_end = conn.in.find("\r\n\r\n");
    if (head_end == std::string::npos) {
        if (conn.in.size() > limits_.max_header_bytes) refuse(id, conn, error_response(431));
        return;
    }
    if (head_end > limits_.max_header_bytes) return refuse(id, conn, error_response(431));
    conn.request.clear();
    if (auto status = parse_head(std::string_view(conn.in).substr(0, head_end), conn.request))
        return refuse(id, conn, error_response(*status));
    conn.in.erase(0, head_end + 4);
    start_request(id, conn);
}

void Connections::start_request(std::uint64_t id, Conn& conn) {
    Request& request = conn.request;
    // The body, by Content-Length only.
    if (request.header("transfer-encoding")) return refuse(id, conn, error_response(501));
    std::size_t length = 0;
    if (auto cl = request.header("content-length")) {
        auto [ptr, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), length);
        if (ec != std::errc() || ptr != cl->data() + cl->size()) return refuse(id, conn, error_response(400));
    }
    if (length > limits_.max_body_bytes) return refuse(id, conn, error_response(413));
    conn.body_length = length;

    conn.keep_alive = !request.http_1_0;
    if (auto connection = request.header("connection")) {
        if (base::ascii_iequals(*connection, "close")) conn.keep_alive = false;
        if (base::ascii_iequals(*connection, "keep-alive")) conn.keep_alive = true;
    }
    conn.head_only = request.method == "HEAD";

    // Host and credentials before any of the body is taken in.
    HeadVerdict verdict = handler_.check_head ? handler_.check_head(request) : HeadVerdict{};
    if (verdict.refusal) return refuse(id, conn, *verdict.refusal);
    if (verdict.trusted) conn.trusted = true;
    if (!std::exchange(conn.head_read, true) && !conn.trusted && !keeps_untrusted_slot(id)) return turn_away(id, conn);

    const std::size_t buffered = std::min(length, conn.in.size());
    request.body.reserve(length);
    request.body.assign(conn.in, 0, buffered);
    conn.in.erase(0, buffered);
    if (request.body.size() == length) return dispatch(id, conn);

    if (auto expect = request.header("expect"); expect && base::ascii_iequals(*expect, "100-continue")) {
        conn.out += "HTTP/1.1 100 Continue\r\n\r\n";
        flush(id, conn);
        if (!conns_.contains(id)) return;
    }
    conn.phase = Phase::Body;
    const auto seconds_for_length =
        std::chrono::milliseconds(length * 1000 / std::max<std::size_t>(1, limits_.min_body_bytes_per_second));
    conn.deadline = Clock::now() + limits_.body_grace + seconds_for_length;
    // Whatever is waiting in the system now.
    read_from(id, conn);
}

void Connections::dispatch(std::uint64_t id, Conn& conn) {
    conn.phase = Phase::Waiting;
    conn.deadline.reset();
    conn.fallback.reset();
    const auto number = ++conn.request_number;
    {
        std::lock_guard lock(conn.channel->mutex);
        conn.channel->answered = false;
        // No other thread writes while the handler runs here: an answer
        // that comes meanwhile goes through the inbox.
        conn.channel->waiting = 0;
        conn.channel->keep_alive = conn.keep_alive;
        conn.channel->head_only = conn.head_only;
    }
    handler_.handle(conn.request, Reply(weak_from_this(), id, number, conn.channel));
    conn.request.clear();
    // A short call answered on this thread goes out now, and the socket is
    // read on for the next request: no wake-up, no change of what the
    // poller watches.
    take_local_answers();
    if (conn.phase != Phase::Waiting || conn.request_number != number) return;
    // The answer comes from another thread: nothing more is read until then.
    set_interest(id, conn, 0);
    std::lock_guard lock(conn.channel->mutex);
    // Written from the answering thread only when nothing of a next
    // request is waiting here to be read.
    conn.channel->waiting = conn.in.empty() ? number : 0;
}

void Connections::answer(std::uint64_t id, Conn& conn, Response response, std::shared_ptr<StreamState> stream) {
    if (conn.phase != Phase::Waiting) return;
    if (!claim(conn)) {
        if (stream) stream->mark_ended();
        return answered_elsewhere(id, conn);
    }
    if (stream) {
        // Sent from the stream loop, head and all; nothing more is read here.
        conn.keep_alive = false;
        append_head(conn.out, response, std::nullopt, false);
        conn.phase = Phase::Streaming;
        conn.stream = std::move(stream);
        to_stream_loop_.push_back(id);
        return;
    }
    append_answer(conn.out, response, conn.keep_alive, conn.head_only);
    send_out(id, conn);
}

void Connections::send_out(std::uint64_t id, Conn& conn) {
    conn.phase = Phase::Sending;
    conn.last_progress = Clock::now();
    flush(id, conn);
}

void Connections::turn_away(std::uint64_t id, Conn& conn) {
    static_cast<void>(conn.socket.write_some(busy_answer()));
    // Nothing more is read or answered; it closes at the end of the turn.
    conn.phase = Phase::Draining;
    conn.in.clear();
    conn.deadline = Clock::now();
    closing_.push_back(id);
}

void Connections::refuse(std::uint64_t id, Conn& conn, const Response& response) {
    append_head(conn.out, response, response.body.size(), false);
    conn.out += response.body;
    conn.keep_alive = false;
    conn.phase = Phase::Sending;
    conn.last_progress = Clock::now();
    conn.deadline.reset();
    flush(id, conn);
}

void Connections::flush(std::uint64_t id, Conn& conn) {
    // The stream loop sends a stream's head.
    if (conn.phase == Phase::Streaming) return;
    while (!conn.out.empty()) {
        auto sent = conn.socket.write_some(std::string_view(conn.out).substr(conn.out_offset));
        if (sent.status == Io::WouldBlock) break;
        if (sent.status != Io::Done) return closing_.push_back(id);
        conn.last_progress = Clock::now();
        conn.out_offset += sent.bytes;
        if (conn.out_offset == conn.out.size()) {
            // Its room stays for the next answer, unless a large one (a
            // front-end file) left it large.
            if (conn.out.capacity() > kKeptOutBytes) std::string().swap(conn.out);
            else conn.out.clear();
            conn.out_offset = 0;
        }
    }
    const bool writing = !conn.out.empty();
    // An answer that went out whole: the next state says what is watched.
    if (!writing && conn.phase == Phase::Sending) return after_sent(id, conn);
    unsigned interest = writing ? unsigned{platform::IoPoller::kWrite} : 0u;
    if (conn.phase == Phase::Head || conn.phase == Phase::Body || conn.phase == Phase::Draining)
        interest |= platform::IoPoller::kRead;
    set_interest(id, conn, interest);
    if (!writing) after_sent(id, conn);
}

void Connections::after_sent(std::uint64_t id, Conn& conn) {
    if (conn.phase != Phase::Sending) return;
    if (!conn.keep_alive) {
        // What the peer still sends is dropped for a moment, so that it
        // reads this answer rather than a reset.
        conn.socket.shut_down_sending();
        conn.phase = Phase::Draining;
        conn.deadline = Clock::now() + kDrainTime;
        set_interest(id, conn, platform::IoPoller::kRead);
        return;
    }
    conn.phase = Phase::Head;
    conn.waiting_since = conn.last_progress = Clock::now();
    conn.deadline.reset();
    conn.body_length = 0;
    set_interest(id, conn, platform::IoPoller::kRead);
    // Requests that came in one piece with the last are answered here first.
    if (conn.trusted && !conn.placed && conn.in.empty()) place(id, conn);
    if (!conn.in.empty()) {
        // A request that came right behind the last one.
        conn.deadline = Clock::now() + limits_.head_timeout;
        advance(id, conn);
    }
}

void Connections::set_interest(std::uint64_t id, Conn& conn, unsigned interest) {
    if (conn.interest == interest) return;
    conn.interest = interest;
    if (poller_.change(conn.socket, id, interest)) closing_.push_back(id);
}

void Connections::close(std::uint64_t id) {
    auto it = conns_.find(id);
    if (it == conns_.end()) return;
    if (it->second.stream) it->second.stream->mark_ended();
    {
        std::lock_guard lock(it->second.channel->mutex);
        it->second.channel->socket = nullptr;
        it->second.channel->waiting = 0;
    }
    poller_.forget(it->second.socket);
    forget_conn(it);
}

void Connections::take_local_answers() {
    if (local_answers_.empty()) return;
    // Answering may dispatch the next request, whose handler adds to the list.
    std::vector<Answer> answers = std::move(spare_answers_);
    answers.clear();
    answers.swap(local_answers_);
    take_answers(answers);
    answers.clear();
    spare_answers_ = std::move(answers);
}

void Connections::take_answers(std::vector<Answer>& answers) {
    for (auto& a : answers) {
        auto it = conns_.find(a.connection);
        if (it == conns_.end() || it->second.request_number != a.request || it->second.phase != Phase::Waiting) {
            // Too late: the connection closed or went on without it.
            std::visit(Overloaded{[](StreamAnswer& late) { late.stream->mark_ended(); },
                                  [](FullAnswer&) {}, [](FallbackAnswer&) {}, [](UnsentRest&) {}},
                       a.kind);
            continue;
        }
        Conn& conn = it->second;
        std::visit(Overloaded{
                       [&](FullAnswer& full) { answer(a.connection, conn, std::move(full.response), nullptr); },
                       [&](StreamAnswer& stream) {
                           answer(a.connection, conn, std::move(stream.head), std::move(stream.stream));
                       },
                       [&](FallbackAnswer& fallback) {
                           conn.fallback = std::move(fallback.response);
                           conn.deadline = fallback.at;
                       },
                       [&](UnsentRest& rest) {
                           conn.channel->rest_pending = false;
                           conn.out += rest.bytes;
                           send_out(a.connection, conn);
                       },
                   },
                   a.kind);
    }
}

void Connections::check_time() {
    const auto now = Clock::now();
    for (auto& [id, conn] : conns_) {
        switch (conn.phase) {
            case Phase::Head:
                if (conn.in.empty() && now - conn.last_progress >= limits_.idle_timeout) closing_.push_back(id);
                else if (conn.deadline && now >= *conn.deadline) refuse(id, conn, error_response(408));
                break;
            case Phase::Body:
                if (conn.deadline && now >= *conn.deadline) refuse(id, conn, error_response(408));
                break;
            case Phase::Sending:
                if (now - conn.last_progress >= limits_.send_timeout) closing_.push_back(id);
                break;
            case Phase::Streaming:
                break;
            case Phase::Draining:
                if (conn.deadline && now >= *conn.deadline) closing_.push_back(id);
                break;
            case Phase::Waiting:
                if (conn.channel->answered) {
                    answered_elsewhere(id, conn);
                } else if (conn.fallback && conn.deadline && now >= *conn.deadline && !conn.channel->rest_pending) {
                    Response fallback = std::move(*conn.fallback);
                    conn.fallback.reset();
                    answer(id, conn, std::move(fallback), nullptr);
                }
                break;
        }
    }
}

}  // namespace savrun::shell::http
