#include "shell/http_stream_loop.h"

#include <array>
#include <span>

#include "platform/thread.h"

namespace savrun::shell::http {

namespace {

using Io = platform::LoopbackConnection::Io;

// What one stream may send in one turn of the loop: the others' turns come
// between, so that a slow peer's backlog does not hold a fast one.
constexpr std::size_t kBytesPerTurn = 64 * 1024;

}  // namespace

void StreamLoop::adopt(std::uint64_t id, platform::LoopbackConnection socket, std::string head,
                       std::shared_ptr<StreamState> stream, bool trusted) {
    ++open_;
    if (!trusted) ++open_untrusted_;
    {
        std::lock_guard lock(inbox_mutex_);
        if (!stopping_) {
            adopted_.push_back({id, std::move(socket), std::move(head), std::move(stream), trusted});
            wake();
            return;
        }
    }
    stream->mark_ended();
    counted_out(trusted);
}

void StreamLoop::stream_ready(std::uint64_t connection) {
    {
        std::lock_guard lock(inbox_mutex_);
        if (stopping_) return;
        ready_.push_back(connection);
    }
    wake();
}

void StreamLoop::counted_out(bool trusted) {
    --open_;
    if (!trusted) --open_untrusted_;
}

void StreamLoop::run() {
    platform::name_current_thread("savrun-streams");
    run_turns(*this, poller_, stopping_);
    shut_down();
}

void StreamLoop::shut_down() {
    for (auto& [id, conn] : conns_) {
        conn.stream->mark_ended();
        counted_out(conn.trusted);
    }
    conns_.clear();
    std::lock_guard lock(inbox_mutex_);
    for (auto& adopted : adopted_) {
        adopted.stream->mark_ended();
        counted_out(adopted.trusted);
    }
    adopted_.clear();
    ready_.clear();
}

void StreamLoop::take_inbox() {
    wake_pending_ = false;
    std::vector<Adopted> adopted;
    std::vector<std::uint64_t> ready;
    {
        std::lock_guard lock(inbox_mutex_);
        adopted.swap(adopted_);
        ready.swap(ready_);
    }
    // Newcomers first: a stream told ready before it came here is taken by
    // its first flush.
    for (auto& a : adopted) {
        auto [it, fresh] = conns_.try_emplace(a.id, std::move(a.socket));
        Conn& conn = it->second;
        conn.stream = std::move(a.stream);
        conn.trusted = a.trusted;
        conn.out.push_back({std::move(a.head), nullptr});
        conn.last_progress = conn.written = Clock::now();
        if (!fresh || poller_.watch(conn.socket, a.id, conn.interest)) {
            // Not watched: nothing could be sent, and the peer hears the close.
            conn.stream->mark_ended();
            if (fresh) conns_.erase(it);
            counted_out(a.trusted);
            continue;
        }
        flush(a.id, conn);
    }
    for (auto id : ready) {
        auto it = conns_.find(id);
        // Taken by the flush once what went before is out.
        if (it != conns_.end() && it->second.out.empty()) flush(id, it->second);
    }
}

void StreamLoop::on_event(const platform::IoPoller::Event& event) {
    auto it = conns_.find(event.key);
    if (it == conns_.end()) return;
    // The peer is gone both ways: nothing more can be said to it.
    if (event.broken) return closing_.push_back(event.key);
    if (event.writable) flush(event.key, it->second);
    if (event.readable) read_from(event.key, it->second);
}

void StreamLoop::read_from(std::uint64_t id, Conn& conn) {
    // A stream's peer has nothing to say: what it sends is dropped, and its
    // end closes the stream.
    char chunk[16 * 1024];
    for (int reads = 0; reads < 16; ++reads) {
        auto got = conn.socket.read_some(std::span<char>(chunk, sizeof chunk));
        if (got.status == Io::WouldBlock) return;
        if (got.status != Io::Done) return closing_.push_back(id);
    }
}

void StreamLoop::flush(std::uint64_t id, Conn& conn) {
    constexpr std::size_t kPiecesAtOnce = 64;
    std::size_t sent_now = 0;
    bool turn_spent = false;
    for (;;) {
        if (sent_now >= kBytesPerTurn) {
            turn_spent = true;
            break;
        }
        // The stream's writes are taken whenever what was taken before went out.
        if (conn.out.empty() && !conn.finished) {
            std::deque<std::shared_ptr<const std::string>> more;
            conn.finished = conn.stream->take(more);
            if (!more.empty()) conn.written = Clock::now();
            for (auto& piece : more) conn.out.push_back({{}, std::move(piece)});
        }
        if (conn.out.empty()) break;
        std::array<std::string_view, kPiecesAtOnce> pieces;
        std::size_t count = 0;
        for (const auto& piece : conn.out) {
            if (count == pieces.size()) break;
            pieces[count] = piece.view().substr(count == 0 ? conn.out_offset : 0);
            ++count;
        }
        auto sent = conn.socket.write_some(std::span<const std::string_view>(pieces.data(), count));
        if (sent.status == Io::WouldBlock) break;
        if (sent.status != Io::Done) return closing_.push_back(id);
        conn.last_progress = Clock::now();
        sent_now += sent.bytes;
        std::size_t left = sent.bytes;
        std::size_t stream_bytes = 0;
        while (!conn.out.empty()) {
            auto& front = conn.out.front();
            const std::size_t remaining = front.view().size() - conn.out_offset;
            if (left < remaining) {
                conn.out_offset += left;
                break;
            }
            left -= remaining;
            if (front.stream_write) stream_bytes += front.stream_write->size();
            conn.out.pop_front();
            conn.out_offset = 0;
        }
        // May queue the notice of dropped writes; the next turn takes it.
        if (stream_bytes) conn.stream->sent(stream_bytes);
    }
    const bool writing = !conn.out.empty();
    if (!writing && conn.finished) return closing_.push_back(id);
    // A stream that stopped for the turn is taken up again when the loop
    // next finds its socket writable.
    set_interest(id, conn, platform::IoPoller::kRead | (writing || turn_spent ? platform::IoPoller::kWrite : 0u));
}

void StreamLoop::set_interest(std::uint64_t id, Conn& conn, unsigned interest) {
    if (conn.interest == interest) return;
    conn.interest = interest;
    if (poller_.change(conn.socket, id, interest)) closing_.push_back(id);
}

void StreamLoop::check_time() {
    const auto now = Clock::now();
    for (auto& [id, conn] : conns_) {
        const StreamOptions& options = conn.stream->options();
        if (conn.stream->ended() && conn.out.empty()) {
            flush(id, conn);
        } else if (!conn.out.empty() && now - conn.last_progress >= send_timeout_) {
            closing_.push_back(id);
        } else if (conn.out.empty() && now - conn.written >= options.heartbeat_every && !options.heartbeat.empty()) {
            conn.written = now;
            conn.out.push_back({options.heartbeat, nullptr});
            flush(id, conn);
        }
    }
}

void StreamLoop::close(std::uint64_t id) {
    auto it = conns_.find(id);
    if (it == conns_.end()) return;
    it->second.stream->mark_ended();
    poller_.forget(it->second.socket);
    counted_out(it->second.trusted);
    conns_.erase(it);
}

}  // namespace savrun::shell::http
