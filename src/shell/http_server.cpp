#include "shell/http_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/text.h"
#include "platform/loopback_listener.h"
#include "platform/thread.h"
#include "shell/http_stream.h"
#include "shell/http_stream_loop.h"

namespace savrun::shell::http {

namespace {

using Clock = std::chrono::steady_clock;
using platform::LoopbackConnection;
using Io = LoopbackConnection::Io;

constexpr std::uint64_t kListenerKey = 0;
// How long a refused request's unread body is still taken in and dropped,
// so that the peer reads the refusal instead of a reset connection.
constexpr std::chrono::milliseconds kDrainTime{2000};

// What a connection gets when there is no room for it.
const std::string& busy_answer() {
    static const std::string text = [] {
        const Response busy = error_response(503);
        return head_text(busy, busy.body.size(), false) + busy.body;
    }();
    return text;
}

}  // namespace

// The socket of one connection as the threads that finish its requests see
// it: a request whose answer may be written from there, and whether the
// socket is still open. The server's thread takes the lock to answer or to
// close the connection, a finishing thread to write its answer.
struct Channel {
    std::mutex mutex;
    const LoopbackConnection* socket = nullptr;  // null once closed
    std::uint64_t key = 0;
    // The request waiting for its answer, 0 when none is; set only while
    // nothing else is queued for the connection and nothing of the next
    // request was read yet.
    std::uint64_t waiting = 0;
    bool keep_alive = true;
    bool head_only = false;
    // Answered from another thread: the server's thread moves on to the
    // next request when it next looks at the connection.
    std::atomic<bool> answered = false;
    // Part of an answer went out from another thread; the rest is on its
    // way to the server's thread, and no fallback may come between.
    std::atomic<bool> rest_pending = false;
};

// What the server's request loops share: connection numbers, which are
// unique across the loops and the stream loop, the count of connections the
// loops hold, and the loops that kept-alive trusted connections move to.
struct LoopGroup {
    std::atomic<std::uint64_t> next_id = 1;
    std::atomic<std::size_t> open = 0;
    // Set before any loop starts, read-only from then on.
    std::vector<std::weak_ptr<Connections>> loops;
    std::atomic<std::size_t> next_loop = 0;
};

// One request loop's state: its thread owns its connections until their
// answer becomes a stream, which the stream loop sends from then on, or
// until the connection moves to another request loop; other threads only
// hand it answers (and moved connections) through the inbox, or write an
// answer straight to a connection that waits for nothing else. The first
// loop has the listener and every connection not yet trusted.
class Connections : public std::enable_shared_from_this<Connections>, public StreamReadiness {
public:
    Connections(std::optional<platform::LoopbackListener> listener, platform::IoPoller poller, Handler handler,
                Limits limits, std::shared_ptr<StreamLoop> streams, std::shared_ptr<LoopGroup> group)
        : listener_(std::move(listener)),
          poller_(std::move(poller)),
          handler_(std::move(handler)),
          limits_(limits),
          streams_(std::move(streams)),
          group_(std::move(group)) {}

    void run();
    void stop() {
        stopping_ = true;
        poller_.wake();
    }

    // Any thread.
    void deliver(std::uint64_t connection, std::uint64_t request, Response response,
                 std::shared_ptr<StreamState> stream, std::optional<Clock::time_point> fallback_at = {},
                 Channel* channel = nullptr) {
        if (std::this_thread::get_id() == loop_thread_.load(std::memory_order_relaxed)) {
            // A handler that answered on the server's own thread: the answer
            // goes out when the handler returns, without lock or wake-up.
            if (stopping_) return;
            local_answers_.push_back({connection, request, std::move(response), std::move(stream), fallback_at});
            return;
        }
        if (channel && !stream && !fallback_at && send_directly(*channel, request, response)) return;
        {
            std::lock_guard lock(inbox_mutex_);
            if (stopping_) return;
            answers_.push_back({connection, request, std::move(response), std::move(stream), fallback_at});
        }
        wake();
    }
    // The stream's connection is the stream loop's, or on its way there.
    void stream_ready(std::uint64_t connection) override { streams_->stream_ready(connection); }

private:
    template <typename Loop>
    friend void run_turns(Loop& loop, platform::IoPoller& poller, const std::atomic<bool>& stopping);
    // Streaming: the answer is a stream, and the connection goes to the
    // stream loop at the end of this turn.
    enum class Phase { Head, Body, Waiting, Sending, Streaming, Draining };

    struct Conn {
        explicit Conn(LoopbackConnection s) : socket(std::move(s)) {}
        LoopbackConnection socket;
        std::shared_ptr<Channel> channel = std::make_shared<Channel>();
        Phase phase = Phase::Head;
        unsigned interest = platform::IoPoller::kRead;
        std::string in;
        Request request;
        std::size_t body_length = 0;
        std::deque<std::string> out;
        std::size_t out_offset = 0;
        bool keep_alive = true;
        bool head_only = false;
        bool trusted = false;
        // Its first head was read: until then it may hold a slot kept for
        // trusted connections.
        bool head_read = false;
        // When the connection began to wait for its current request.
        Clock::time_point waiting_since;
        Clock::time_point last_progress;
        std::optional<Clock::time_point> deadline;
        std::shared_ptr<StreamState> stream;
        // The request being answered, and what it gets when its handler
        // does not answer by the deadline.
        std::uint64_t request_number = 0;
        std::optional<Response> fallback;
        // Within `advance`, and whether it should look again.
        bool advancing = false;
        bool advance_again = false;
        // Its request loop was chosen: it stays there from then on.
        bool placed = false;
        // On its way to another loop at the end of this turn: nothing more
        // of it is read here.
        bool moving = false;
    };

    struct Answer {
        std::uint64_t connection;
        std::uint64_t request;
        Response response;
        std::shared_ptr<StreamState> stream;
        // Set for a fallback rather than an answer.
        std::optional<Clock::time_point> fallback_at;
        // What a direct write left unsent of the answer, to go out as it is.
        std::optional<std::string> rest;
    };

    void wake() {
        // One wake-up until the loop looks at its inbox again.
        if (!wake_pending_.exchange(true)) poller_.wake();
    }
    bool send_directly(Channel& channel, std::uint64_t request, const Response& response);
    // Takes the request's answer away from another thread's direct write;
    // false when that write already answered it.
    bool claim(Conn& conn);
    void accept_all();
    bool make_room();
    bool keeps_untrusted_slot(std::uint64_t id);
    // Closes the connection waiting longest for a request head of those
    // `which(id, conn)` picks; false when there is none.
    template <typename Which>
    bool give_way(Which which);
    // No room for it after all: a 503 as far as the socket takes it, and closed.
    void turn_away(std::uint64_t id, Conn& conn);
    void on_event(const platform::IoPoller::Event& event);
    void read_from(std::uint64_t id, Conn& conn);
    // Moves the connection on as far as what it has received allows.
    void advance(std::uint64_t id, Conn& conn);
    void advance_once(std::uint64_t id, Conn& conn);
    void start_request(std::uint64_t id, Conn& conn);
    void dispatch(std::uint64_t id, Conn& conn);
    // After an answer another thread wrote: on to the next request.
    void answered_elsewhere(std::uint64_t id, Conn& conn);
    void answer(std::uint64_t id, Conn& conn, Response response, std::shared_ptr<StreamState> stream);
    void send_rest(std::uint64_t id, Conn& conn, std::string rest);
    void refuse(std::uint64_t id, Conn& conn, const Response& response);
    void flush(std::uint64_t id, Conn& conn);
    void after_sent(std::uint64_t id, Conn& conn);
    void set_interest(std::uint64_t id, Conn& conn, unsigned interest);
    void close(std::uint64_t id);
    void take_inbox();
    // The answers handlers gave on this thread.
    void take_local_answers();
    void take_answers(std::vector<Answer>& answers);
    void check_time();
    void end_turn() {
        for (auto id : std::exchange(closing_, {})) close(id);
        hand_over_streams();
        move_to_other_loops();
    }
    // Hands the connections whose answer is a stream to the stream loop.
    void hand_over_streams();
    // A trusted kept-alive connection between two requests, on the first
    // loop: chooses its loop, and moves it there at the end of the turn.
    void place(std::uint64_t id, Conn& conn);
    void move_to_other_loops();
    // Any thread: a connection another loop hands to this one.
    void adopt(std::uint64_t id, Conn conn);
    void take_arrivals(std::vector<std::pair<std::uint64_t, Conn>>& arrivals);
    void forget_conn(std::unordered_map<std::uint64_t, Conn>::iterator it) {
        conns_.erase(it);
        --group_->open;
    }
    void shut_down();

    std::optional<platform::LoopbackListener> listener_;
    platform::IoPoller poller_;
    Handler handler_;
    Limits limits_;
    std::shared_ptr<StreamLoop> streams_;
    std::shared_ptr<LoopGroup> group_;
    std::atomic<bool> stopping_ = false;
    std::atomic<bool> wake_pending_ = false;

    // The thread that runs the loop; set once as it starts, before any
    // request can be handed to another thread.
    std::atomic<std::thread::id> loop_thread_{};

    // Loop thread only.
    std::unordered_map<std::uint64_t, Conn> conns_;
    std::vector<Answer> local_answers_;
    std::vector<std::uint64_t> closing_;
    std::vector<std::uint64_t> to_stream_loop_;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Connections>>> to_other_loops_;

    std::mutex inbox_mutex_;  // guards answers_ and arrivals_
    std::vector<Answer> answers_;
    std::vector<std::pair<std::uint64_t, Conn>> arrivals_;
};

Reply& Reply::operator=(Reply&& other) noexcept {
    if (this != &other) {
        if (connection_) send(error_response(500));
        server_ = std::move(other.server_);
        connection_ = std::exchange(other.connection_, 0);
        request_ = std::exchange(other.request_, 0);
        channel_ = std::move(other.channel_);
    }
    return *this;
}

Reply::~Reply() {
    if (connection_) send(error_response(500));
}

void Reply::send(Response response) {
    auto connection = std::exchange(connection_, 0);
    if (!connection) return;
    if (auto server = server_.lock())
        server->deliver(connection, request_, std::move(response), nullptr, std::nullopt, channel_.get());
}

void Reply::answer_by(std::chrono::steady_clock::time_point deadline, Response fallback) const {
    if (!connection_) return;
    if (auto server = server_.lock()) server->deliver(connection_, request_, std::move(fallback), nullptr, deadline);
}

std::shared_ptr<Stream> Reply::open_stream(Response head, StreamOptions options) {
    auto connection = std::exchange(connection_, 0);
    auto stream = std::make_shared<StreamState>(server_, connection, std::move(options));
    auto server = connection ? server_.lock() : nullptr;
    if (!server) {
        stream->mark_ended();
        return stream;
    }
    server->deliver(connection, request_, std::move(head), stream);
    return stream;
}

bool Connections::send_directly(Channel& channel, std::uint64_t request, const Response& response) {
    std::unique_lock lock(channel.mutex);
    if (!channel.socket || channel.waiting != request || !channel.keep_alive || stopping_) return false;
    channel.waiting = 0;
    std::string bytes = answer_bytes(response, true, channel.head_only);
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
    lock.unlock();
    {
        std::lock_guard inbox(inbox_mutex_);
        if (stopping_) return true;
        answers_.push_back({channel.key, request, {}, nullptr, std::nullopt, bytes.substr(sent.bytes)});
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

void Connections::run() {
    platform::name_current_thread("savrun-http");
    loop_thread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    run_turns(*this, poller_, stopping_);
    shut_down();
}

void Connections::hand_over_streams() {
    for (auto id : std::exchange(to_stream_loop_, {})) {
        auto it = conns_.find(id);
        if (it == conns_.end()) continue;
        Conn& conn = it->second;
        {
            std::lock_guard lock(conn.channel->mutex);
            conn.channel->socket = nullptr;
            conn.channel->waiting = 0;
        }
        poller_.forget(conn.socket);
        // What is left of an earlier piece (a "100 Continue"), then the head.
        std::string head;
        for (const auto& piece : conn.out) head += std::string_view(piece).substr(head.empty() ? conn.out_offset : 0);
        streams_->adopt(id, std::move(conn.socket), std::move(head), std::move(conn.stream), conn.trusted);
        forget_conn(it);
    }
}

void Connections::place(std::uint64_t id, Conn& conn) {
    conn.placed = true;
    if (group_->loops.size() < 2) return;
    auto loop = group_->loops[group_->next_loop++ % group_->loops.size()].lock();
    if (!loop || loop.get() == this) return;
    conn.moving = true;
    to_other_loops_.emplace_back(id, std::move(loop));
}

void Connections::move_to_other_loops() {
    for (auto& [id, loop] : std::exchange(to_other_loops_, {})) {
        auto it = conns_.find(id);
        if (it == conns_.end()) continue;
        Conn& conn = it->second;
        // Only between two requests, with nothing on its way to it: a
        // connection that went on to its next request moves after that one.
        conn.moving = false;
        if (conn.phase != Phase::Head || !conn.out.empty() || !conn.in.empty()) {
            conn.placed = false;
            continue;
        }
        {
            std::lock_guard lock(conn.channel->mutex);
            if (conn.channel->waiting || conn.channel->answered || conn.channel->rest_pending) {
                conn.placed = false;
                continue;
            }
            conn.channel->socket = nullptr;
        }
        poller_.forget(conn.socket);
        Conn moving = std::move(conn);
        conns_.erase(it);
        loop->adopt(id, std::move(moving));
    }
}

void Connections::adopt(std::uint64_t id, Conn conn) {
    {
        std::lock_guard lock(inbox_mutex_);
        if (!stopping_) {
            arrivals_.emplace_back(id, std::move(conn));
            wake();
            return;
        }
    }
    // Stopping: the connection closes here.
    --group_->open;
}

void Connections::take_arrivals(std::vector<std::pair<std::uint64_t, Conn>>& arrivals) {
    for (auto& [id, moved] : arrivals) {
        auto [it, _] = conns_.emplace(id, std::move(moved));
        Conn& conn = it->second;
        {
            std::lock_guard lock(conn.channel->mutex);
            conn.channel->socket = &conn.socket;
        }
        conn.interest = platform::IoPoller::kRead;
        if (poller_.watch(conn.socket, id, conn.interest)) close(id);
    }
}

void Connections::shut_down() {
    for (auto& [id, conn] : conns_) {
        if (conn.stream) conn.stream->mark_ended();
        std::lock_guard lock(conn.channel->mutex);
        conn.channel->socket = nullptr;
    }
    group_->open -= conns_.size();
    conns_.clear();
    local_answers_.clear();
    std::lock_guard lock(inbox_mutex_);
    answers_.clear();
    group_->open -= arrivals_.size();
    arrivals_.clear();
}

// Room for one more connection. A new one may take any free slot, one kept
// for trusted connections included, until its first head says whether it
// is trusted (`keeps_untrusted_slot`); when every slot is taken, the
// untrusted one that has waited longest for a request head gives way.
bool Connections::make_room() {
    // The stream loop's connections count as well.
    if (group_->open + streams_->open() < limits_.max_connections) return true;
    return give_way([](std::uint64_t, const Conn& conn) { return !conn.trusted; });
}

// After the first head of a connection that did not prove it may use the
// server: it stays only within the untrusted share, for which the untrusted
// one that has waited longest for its next head gives way.
bool Connections::keeps_untrusted_slot(std::uint64_t id) {
    const auto judged_untrusted = [id](std::uint64_t other, const Conn& conn) {
        return other != id && conn.head_read && !conn.trusted;
    };
    const std::size_t share =
        limits_.max_connections - std::min(limits_.kept_for_trusted, limits_.max_connections);
    const std::size_t held = streams_->open_untrusted() + static_cast<std::size_t>(std::count_if(
        conns_.begin(), conns_.end(), [&](const auto& entry) { return judged_untrusted(entry.first, entry.second); }));
    return held < share || give_way(judged_untrusted);
}

template <typename Which>
bool Connections::give_way(Which which) {
    std::optional<std::uint64_t> oldest;
    Clock::time_point since;
    for (const auto& [id, conn] : conns_) {
        if (conn.phase != Phase::Head || !which(id, conn)) continue;
        if (!oldest || conn.waiting_since < since) {
            oldest = id;
            since = conn.waiting_since;
        }
    }
    if (!oldest) return false;
    close(*oldest);
    return true;
}

void Connections::accept_all() {
    if (!listener_) return;
    while (auto accepted = listener_->try_accept()) {
        LoopbackConnection socket = std::move(*accepted);
        if (socket.set_nonblocking()) continue;
        socket.send_without_delay();
        if (stopping_ || !make_room()) {
            // As far as the socket takes it at once; it closes here.
            static_cast<void>(socket.write_some(busy_answer()));
            continue;
        }
        const auto id = group_->next_id++;
        auto [it, _] = conns_.emplace(id, Conn(std::move(socket)));
        ++group_->open;
        Conn& conn = it->second;
        conn.waiting_since = conn.last_progress = Clock::now();
        conn.channel->socket = &conn.socket;
        conn.channel->key = id;
        if (poller_.watch(conn.socket, id, conn.interest)) forget_conn(it);
    }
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
    conn.request = Request{};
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

    conn.keep_alive = !request.header("x-http-version");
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
        conn.out.push_back({"HTTP/1.1 100 Continue\r\n\r\n"});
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
    Request request = std::move(conn.request);
    conn.request = Request{};
    handler_.handle(std::move(request), Reply(weak_from_this(), id, number, conn.channel));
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
        conn.out.push_back(head_text(response, std::nullopt, false));
        conn.phase = Phase::Streaming;
        conn.stream = std::move(stream);
        to_stream_loop_.push_back(id);
        return;
    }
    send_rest(id, conn, answer_bytes(response, conn.keep_alive, conn.head_only));
}

void Connections::send_rest(std::uint64_t id, Conn& conn, std::string rest) {
    conn.out.push_back({std::move(rest)});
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
    conn.out.push_back({head_text(response, response.body.size(), false) + response.body});
    conn.keep_alive = false;
    conn.phase = Phase::Sending;
    conn.last_progress = Clock::now();
    conn.deadline.reset();
    flush(id, conn);
}

void Connections::flush(std::uint64_t id, Conn& conn) {
    // The stream loop sends a stream's head.
    if (conn.phase == Phase::Streaming) return;
    constexpr std::size_t kPiecesAtOnce = 64;
    while (!conn.out.empty()) {
        std::array<std::string_view, kPiecesAtOnce> pieces;
        std::size_t count = 0;
        for (const auto& piece : conn.out) {
            if (count == pieces.size()) break;
            pieces[count] = std::string_view(piece).substr(count == 0 ? conn.out_offset : 0);
            ++count;
        }
        auto sent = conn.socket.write_some(std::span<const std::string_view>(pieces.data(), count));
        if (sent.status == Io::WouldBlock) break;
        if (sent.status != Io::Done) return closing_.push_back(id);
        conn.last_progress = Clock::now();
        std::size_t left = sent.bytes;
        while (!conn.out.empty()) {
            const std::size_t remaining = conn.out.front().size() - conn.out_offset;
            if (left < remaining) {
                conn.out_offset += left;
                break;
            }
            left -= remaining;
            conn.out.pop_front();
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
    auto answers = std::exchange(local_answers_, {});
    take_answers(answers);
}

void Connections::take_inbox() {
    wake_pending_ = false;
    std::vector<Answer> answers;
    std::vector<std::pair<std::uint64_t, Conn>> arrivals;
    {
        std::lock_guard lock(inbox_mutex_);
        answers.swap(answers_);
        arrivals.swap(arrivals_);
    }
    take_arrivals(arrivals);
    take_local_answers();
    take_answers(answers);
}

void Connections::take_answers(std::vector<Answer>& answers) {
    for (auto& a : answers) {
        auto it = conns_.find(a.connection);
        if (it == conns_.end() || it->second.request_number != a.request || it->second.phase != Phase::Waiting) {
            if (a.stream) a.stream->mark_ended();
            continue;
        }
        if (a.rest) {
            it->second.channel->rest_pending = false;
            send_rest(a.connection, it->second, std::move(*a.rest));
            continue;
        }
        if (a.fallback_at) {
            it->second.fallback = std::move(a.response);
            it->second.deadline = *a.fallback_at;
            continue;
        }
        answer(a.connection, it->second, std::move(a.response), std::move(a.stream));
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

Result<std::unique_ptr<Server>> Server::start(std::uint16_t port, Handler handler, Limits limits) {
    auto server = TRY(bind(port, limits));
    TRY(server->serve(std::move(handler)));
    return server;
}

Result<std::unique_ptr<Server>> Server::bind(std::uint16_t port, Limits limits) {
    const auto failed = [](std::error_code e) { return base::AppError::plain(base::io_error_text(e)); };
    auto listener = TRY(platform::LoopbackListener::bind(port, 64), failed);
    if (auto err = listener.set_nonblocking()) return std::unexpected(failed(err));
    std::unique_ptr<Server> server(new Server());
    server->port_ = listener.port();
    server->listener_ = std::move(listener);
    server->limits_ = limits;
    return server;
}

Result<void> Server::serve(Handler handler) {
    const auto failed = [](std::error_code e) { return base::AppError::plain(base::io_error_text(e)); };
    if (!listener_) return std::unexpected(base::AppError::plain("the server is served already"));
    auto stream_poller = TRY(platform::IoPoller::create(), failed);
    const std::size_t count =
        limits_.request_loops ? limits_.request_loops
                              : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    streams_ = std::make_shared<StreamLoop>(std::move(stream_poller), limits_.send_timeout);
    auto group = std::make_shared<LoopGroup>();
    for (std::size_t i = 0; i < count; ++i) {
        auto poller = TRY(platform::IoPoller::create(), failed);
        std::optional<platform::LoopbackListener> accepting;
        if (i == 0) {
            if (auto err = poller.watch(*listener_, kListenerKey)) return std::unexpected(failed(err));
            accepting = std::move(listener_);
            listener_.reset();
        }
        loops_.push_back(std::make_shared<Connections>(std::move(accepting), std::move(poller), handler, limits_,
                                                       streams_, group));
        group->loops.push_back(loops_.back());
    }
    // Everything above is written before the threads start.
    stream_loop_ = std::thread([streams = streams_] { streams->run(); });
    for (const auto& loop : loops_) loop_threads_.emplace_back([loop] { loop->run(); });
    return {};
}

Server::~Server() { stop(); }

void Server::stop() {
    if (loops_.empty()) return;
    for (const auto& loop : loops_) loop->stop();
    streams_->stop();
    for (auto& thread : loop_threads_) {
        if (!thread.joinable()) continue;
        // Stopped from a handler on a loop itself: that one ends by itself.
        if (thread.get_id() == std::this_thread::get_id()) thread.detach();
        else thread.join();
    }
    if (stream_loop_.joinable()) stream_loop_.join();
}

}  // namespace savrun::shell::http
