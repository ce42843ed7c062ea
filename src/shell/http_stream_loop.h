// The loop that sends the open streams of the loopback server
// (shell/http_server.h) on a thread of its own: a flood of events keeps this
// thread busy, while the thread that reads requests and answers short calls
// stays free for them. A connection comes here once its answer became a
// stream and stays until it closes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/loopback_listener.h"
#include "shell/http_stream.h"

namespace savrun::shell::http {

// How often a loop looks at its deadlines and heartbeats.
inline constexpr std::chrono::milliseconds kLoopTick{250};

// The turns of one of the server's loops until `stopping`: each event its
// poller reported (wake-ups left out), then what other threads handed it,
// every kLoopTick its clock, and last what the turn closed or handed on.
template <typename Loop>
void run_turns(Loop& loop, platform::IoPoller& poller, const std::atomic<bool>& stopping) {
    auto last_tick = std::chrono::steady_clock::now();
    while (!stopping) {
        for (const auto& event : poller.wait(kLoopTick))
            if (event.key != platform::IoPoller::kWakeKey) loop.on_event(event);
        loop.take_inbox();
        if (std::chrono::steady_clock::now() - last_tick >= kLoopTick) {
            last_tick = std::chrono::steady_clock::now();
            loop.check_time();
        }
        loop.end_turn();
    }
}

class StreamLoop final : public StreamReadiness {
public:
    StreamLoop(platform::IoPoller poller, std::chrono::milliseconds send_timeout)
        : poller_(std::move(poller)), send_timeout_(send_timeout) {}

    // The loop's thread: sends until `stop`, then ends every stream.
    void run();
    // Any thread.
    void stop() {
        stopping_ = true;
        poller_.wake();
    }

    // Any thread: the connection's answer is `stream`, whose head is
    // `head`; from now on only this loop touches the socket.
    void adopt(std::uint64_t id, platform::LoopbackConnection socket, std::string head,
               std::shared_ptr<StreamState> stream, bool trusted);
    void stream_ready(std::uint64_t connection) override;

    // Streams open here, for the server's connection limits.
    std::size_t open() const { return open_.load(); }
    std::size_t open_untrusted() const { return open_untrusted_.load(); }

private:
    template <typename Loop>
    friend void run_turns(Loop& loop, platform::IoPoller& poller, const std::atomic<bool>& stopping);
    using Clock = std::chrono::steady_clock;
    struct Piece {
        std::string bytes;
        // A stream's write, counted against its queue; its bytes are these
        // rather than `bytes`.
        std::shared_ptr<const std::string> stream_write;
        std::string_view view() const { return stream_write ? std::string_view(*stream_write) : bytes; }
    };
    struct Conn {
        explicit Conn(platform::LoopbackConnection s) : socket(std::move(s)) {}
        platform::LoopbackConnection socket;
        std::shared_ptr<StreamState> stream;
        bool trusted = false;
        unsigned interest = platform::IoPoller::kRead;
        std::deque<Piece> out;
        std::size_t out_offset = 0;
        // The stream ended and all it wrote was taken.
        bool finished = false;
        Clock::time_point last_progress;
        Clock::time_point written;
    };
    struct Adopted {
        std::uint64_t id;
        platform::LoopbackConnection socket;
        std::string head;
        std::shared_ptr<StreamState> stream;
        bool trusted;
    };

    void wake() {
        if (!wake_pending_.exchange(true)) poller_.wake();
    }
    void take_inbox();
    void on_event(const platform::IoPoller::Event& event);
    void read_from(std::uint64_t id, Conn& conn);
    void flush(std::uint64_t id, Conn& conn);
    void set_interest(std::uint64_t id, Conn& conn, unsigned interest);
    void check_time();
    void end_turn() {
        for (auto id : std::exchange(closing_, {})) close(id);
    }
    void close(std::uint64_t id);
    void counted_out(bool trusted);
    void shut_down();

    platform::IoPoller poller_;
    std::chrono::milliseconds send_timeout_;
    std::atomic<bool> stopping_ = false;
    std::atomic<bool> wake_pending_ = false;
    std::atomic<std::size_t> open_ = 0;
    std::atomic<std::size_t> open_untrusted_ = 0;

    // Loop thread only.
    std::unordered_map<std::uint64_t, Conn> conns_;
    std::vector<std::uint64_t> closing_;

    std::mutex inbox_mutex_;  // guards adopted_ and ready_
    std::vector<Adopted> adopted_;
    std::vector<std::uint64_t> ready_;
};

}  // namespace savrun::shell::http
