// The request loops' turns, the room for connections, their placement on
// the loops and their moves between them, the replies' door into a loop, and
// the server's start and stop. The per-connection machine is in
// http_connections.cpp; the model in http_server.h.
#include "shell/http_server.h"

#include <algorithm>
#include <thread>

#include "platform/thread.h"
#include "shell/http_connections.h"

namespace savrun::shell::http {

namespace {

using platform::LoopbackConnection;

}  // namespace

// What a connection gets when there is no room for it.
const std::string& busy_answer() {
    static const std::string text = [] {
        const Response busy = error_response(503);
        return head_text(busy, busy.body.size(), false) + busy.body;
    }();
    return text;
}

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
        server->deliver(connection, request_, FullAnswer{std::move(response)}, channel_.get());
}

void Reply::answer_by(std::chrono::steady_clock::time_point deadline, Response fallback) const {
    ReplyDeadline(server_, connection_, request_).answer_by(deadline, std::move(fallback));
}

void ReplyDeadline::answer_by(std::chrono::steady_clock::time_point deadline, Response fallback) const {
    if (!connection_) return;
    if (auto server = server_.lock()) server->deliver(connection_, request_, FallbackAnswer{std::move(fallback), deadline});
}

bool ReplyDeadline::answered() const {
    auto server = connection_ ? server_.lock() : nullptr;
    return server && server->answered_here(connection_, request_);
}

bool Connections::answered_here(std::uint64_t connection, std::uint64_t request) const {
    if (std::this_thread::get_id() != loop_thread_.load(std::memory_order_relaxed)) return false;
    return std::any_of(local_answers_.begin(), local_answers_.end(), [&](const Answer& a) {
        return a.connection == connection && a.request == request &&
               (std::holds_alternative<FullAnswer>(a.kind) || std::holds_alternative<StreamAnswer>(a.kind));
    });
}

std::shared_ptr<Stream> Reply::open_stream(Response head, StreamOptions options) {
    auto connection = std::exchange(connection_, 0);
    auto stream = std::make_shared<StreamState>(server_, connection, std::move(options));
    auto server = connection ? server_.lock() : nullptr;
    if (!server) {
        stream->mark_ended();
        return stream;
    }
    server->deliver(connection, request_, StreamAnswer{std::move(head), stream});
    return stream;
}

void Connections::deliver(std::uint64_t connection, std::uint64_t request, AnswerKind kind, Channel* channel) {
    if (std::this_thread::get_id() == loop_thread_.load(std::memory_order_relaxed)) {
        // A handler that answered on the server's own thread: the answer
        // goes out when the handler returns, without lock or wake-up.
        if (stopping_) return;
        local_answers_.push_back({connection, request, std::move(kind)});
        return;
    }
    if (auto* full = std::get_if<FullAnswer>(&kind); full && channel && send_directly(*channel, request, full->response))
        return;
    {
        std::lock_guard lock(inbox_mutex_);
        if (stopping_) return;
        answers_.push_back({connection, request, std::move(kind)});
    }
    wake();
}

void Connections::run() {
    platform::name_current_thread("savrun-http");
    loop_thread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    run_turns(*this, poller_, stopping_);
    shut_down();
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
        ++held_;
        ++group_->open;
        Conn& conn = it->second;
        conn.waiting_since = conn.last_progress = Clock::now();
        {
            std::lock_guard lock(conn.channel->mutex);
            conn.channel->socket = &conn.socket;
            conn.channel->key = id;
        }
        if (poller_.watch(conn.socket, id, conn.interest)) forget_conn(it);
    }
}

bool LoopGroup::start_next() {
    std::lock_guard lock(threads_mutex);
    const std::size_t next = running.load();
    if (stopped || next >= loops.size()) return false;
    auto loop = loops[next].lock();
    if (!loop) return false;
    threads.emplace_back([loop] { loop->run(); });
    running = next + 1;
    return true;
}

std::shared_ptr<Connections> Connections::loop_for_placement() {
    std::shared_ptr<Connections> fewest;
    std::size_t least = 0;
    const std::size_t running = group_->running.load();
    for (std::size_t i = 0; i < running; ++i) {
        auto loop = group_->loops[i].lock();
        if (!loop) continue;
        const std::size_t held = loop.get() == this ? held_.load() - 1 : loop->held();
        if (!fewest || held < least) {
            fewest = std::move(loop);
            least = held;
        }
    }
    if ((!fewest || least > 0) && group_->start_next())
        if (auto started = group_->loops[group_->running.load() - 1].lock()) return started;
    return fewest;
}

void Connections::place(std::uint64_t id, Conn& conn) {
    conn.placed = true;
    if (group_->loops.size() < 2) return;
    auto loop = loop_for_placement();
    if (!loop || loop.get() == this) return;
    // Counted there from now on, so that the next placement sees it.
    ++loop->held_;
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
        const auto stays = [&] {
            conn.placed = false;
            --loop->held_;
        };
        if (conn.phase != Phase::Head || !conn.out.empty() || !conn.in.empty()) {
            stays();
            continue;
        }
        {
            std::lock_guard lock(conn.channel->mutex);
            if (conn.channel->waiting || conn.channel->answered || conn.channel->rest_pending) {
                stays();
                continue;
            }
            conn.channel->socket = nullptr;
        }
        poller_.forget(conn.socket);
        Conn moving = std::move(conn);
        conns_.erase(it);
        --held_;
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
    --held_;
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
        std::string head = conn.out.substr(conn.out_offset);
        streams_->adopt(id, std::move(conn.socket), std::move(head), std::move(conn.stream), conn.trusted);
        forget_conn(it);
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
    held_ = 0;
    local_answers_.clear();
    std::lock_guard lock(inbox_mutex_);
    answers_.clear();
    group_->open -= arrivals_.size();
    arrivals_.clear();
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
        limits_.request_loops ? limits_.request_loops : std::max<std::size_t>(1, platform::usable_processors());
    streams_ = std::make_shared<StreamLoop>(std::move(stream_poller), limits_.send_timeout);
    auto group = std::make_shared<LoopGroup>();
    group_ = group;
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
    // Everything above is written before the threads start; the first loop
    // starts the others as its connections need them.
    stream_loop_ = std::thread([streams = streams_] { streams->run(); });
    group->start_next();
    return {};
}

Server::~Server() { stop(); }

void Server::stop() {
    if (loops_.empty()) return;
    for (const auto& loop : loops_) loop->stop();
    streams_->stop();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(group_->threads_mutex);
        group_->stopped = true;
        threads.swap(group_->threads);
    }
    for (auto& thread : threads) {
        if (!thread.joinable()) continue;
        // Stopped from a handler on a loop itself: that one ends by itself.
        if (thread.get_id() == std::this_thread::get_id()) thread.detach();
        else thread.join();
    }
    if (stream_loop_.joinable()) stream_loop_.join();
}

}  // namespace savrun::shell::http
