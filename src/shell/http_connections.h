// The request loops of the loopback server (shell/http_server.h, whose first
// comment is the model): what one loop keeps of each connection, the
// channel through which other threads answer, and the four kinds of
// answer a loop is handed. The per-connection machine is in
// http_connections.cpp; the loop's turns, the placement of connections on
// the loops, their moves and the server's start in http_server.cpp.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/thread_annotations.h"
#include "platform/loopback_listener.h"
#include "shell/http_server.h"
#include "shell/http_stream.h"
#include "shell/http_stream_loop.h"

namespace savrun::shell::http {

using Clock = std::chrono::steady_clock;

// The listener's key in the first loop's poller; connections count from 1.
inline constexpr std::uint64_t kListenerKey = 0;

// The socket of one connection as the threads that finish its requests see
// it. Every field but the two flags is read and written under `mutex` only;
// the owning loop sets and clears them, a handler thread's direct write
// (`Connections::send_directly`) reads them and clears `waiting`.
// `mutex` and a loop's inbox lock are never held together: whoever holds one
// lets it go before taking the other.
struct Channel {
    std::mutex mutex;
    // Set by the owning loop when it adopts the connection, cleared (null) by
    // it when the connection closes or leaves the loop.
    const platform::LoopbackConnection* socket GUARDED_BY(mutex) = nullptr;
    // The connection's number; set by the accepting loop before the channel
    // is handed to any other thread, read-only from then on.
    std::uint64_t key GUARDED_BY(mutex) = 0;
    // The request whose answer may be written directly, 0 when none may:
    // set by the owning loop when a request waits for a handler on another
    // thread with nothing of the next one read yet; cleared by the loop
    // (taking an answer, closing, handing the connection on) or by the
    // direct write that takes it.
    std::uint64_t waiting GUARDED_BY(mutex) = 0;
    // The waiting request's, set by the owning loop at dispatch.
    bool keep_alive GUARDED_BY(mutex) = true;
    bool head_only GUARDED_BY(mutex) = false;
    // Set by a direct write that wrote the whole answer; cleared by the
    // owning loop at dispatch and when it moves on to the next request. Read
    // by the loop without the lock as a hint, and under it where it decides.
    std::atomic<bool> answered = false;
    // Set by a direct write that left part of the answer unsent (the rest is
    // on its way to the loop's inbox, and no fallback may come between);
    // cleared by the owning loop when it takes the rest.
    std::atomic<bool> rest_pending = false;
};

// What the server's request loops share: connection numbers, which are
// unique across the loops and the stream loop, the count of connections the
// loops hold, and the loops that kept-alive trusted connections move to.
// Only the first loop's thread starts with the server; the others start one
// by one as kept-alive trusted connections come to need them.
struct LoopGroup {
    std::atomic<std::uint64_t> next_id = 1;
    std::atomic<std::size_t> open = 0;
    // Set before any loop starts, read-only from then on.
    std::vector<std::weak_ptr<Connections>> loops;
    // The first `running` loops have their thread.
    std::atomic<std::size_t> running = 0;
    std::mutex threads_mutex;
    std::vector<std::thread> threads GUARDED_BY(threads_mutex);
    // The server stops: no loop starts any more.
    bool stopped GUARDED_BY(threads_mutex) = false;

    // Starts the next loop's thread; false when every loop runs already or
    // the server stops.
    bool start_next() EXCLUDES(threads_mutex);
};

// The four kinds of what a loop is handed for one request. A new kind fails
// to compile where answers are taken or dropped (`std::visit`).
struct FullAnswer {
    Response response;
};
// The head goes out first; the stream loop sends the rest.
struct StreamAnswer {
    Response head;
    std::shared_ptr<StreamState> stream;
};
// Sent instead when no answer came by `at`.
struct FallbackAnswer {
    Response response;
    Clock::time_point at;
};
// What a direct write left unsent of an answer, to go out as it is.
struct UnsentRest {
    std::string bytes;
};
using AnswerKind = std::variant<FullAnswer, StreamAnswer, FallbackAnswer, UnsentRest>;

struct Answer {
    std::uint64_t connection;
    std::uint64_t request;
    AnswerKind kind;
};

template <typename... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};

// What a connection gets when there is no room for it.
const std::string& busy_answer();

// One request loop: its thread owns its connections (see the model in
// http_server.h); other threads only hand it answers and moved connections
// through the inbox, or write an answer straight to a connection that waits
// for nothing else. The first loop has the listener and every connection not
// yet trusted.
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

    // Any thread: the answer to request `request` of the connection. A full
    // answer given with the connection's channel, while the connection waits
    // for nothing else, is written from the calling thread.
    void deliver(std::uint64_t connection, std::uint64_t request, AnswerKind kind, Channel* channel = nullptr)
        EXCLUDES(inbox_mutex_);
    // The stream's connection is the stream loop's, or on its way there.
    void stream_ready(std::uint64_t connection) override { streams_->stream_ready(connection); }
    // Any thread: whether the request's answer was handed in on this loop's
    // thread and waits in `local_answers_` (false on any other thread).
    bool answered_here(std::uint64_t connection, std::uint64_t request) const;
    // Any thread: how many connections the loop holds or has on their way.
    std::size_t held() const { return held_.load(); }

private:
    template <typename Loop>
    friend void run_turns(Loop& loop, platform::IoPoller& poller, const std::atomic<bool>& stopping);

    // Where a connection is in its request, and who moves it on (all on the
    // owning loop's thread):
    //   Head -> Body       its head was read and a body follows (start_request)
    //   Head|Body -> Waiting   the whole request was read and handed to the
    //                      handler (dispatch)
    //   Head|Body -> Sending   refused from its head or its time ran out (refuse)
    //   Head -> Draining   turned away for want of room (turn_away)
    //   Waiting -> Sending an answer or the fallback was taken (answer,
    //                      send_rest), or a direct write answered on a handler
    //                      thread (answered_elsewhere)
    //   Waiting -> Streaming   the answer is a stream; the connection leaves
    //                      for the stream loop at the end of the turn
    //   Sending -> Head    the answer went out whole and the connection stays
    //                      open (after_sent)
    //   Sending -> Draining    the answer went out whole and the connection
    //                      closes; what the peer still sends is dropped
    //                      (after_sent)
    enum class Phase { Head, Body, Waiting, Sending, Streaming, Draining };

    // What the loop keeps of one connection; only its thread touches it.
    struct Conn {
        explicit Conn(platform::LoopbackConnection s) : socket(std::move(s)) {}
        platform::LoopbackConnection socket;
        std::shared_ptr<Channel> channel = std::make_shared<Channel>();
        Phase phase = Phase::Head;
        unsigned interest = platform::IoPoller::kRead;
        std::string in;
        // The request being read, its buffers kept from one request to the
        // next (the handler sees it only during its call).
        Request request;
        std::size_t body_length = 0;
        // What is still to be sent, from `out_offset`: answers are written
        // straight into it, and it keeps its room from one to the next.
        std::string out;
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

    void wake() {
        // One wake-up until the loop looks at its inbox again.
        if (!wake_pending_.exchange(true)) poller_.wake();
    }

    // The per-connection machine (http_connections.cpp).
    bool send_directly(Channel& channel, std::uint64_t request, const Response& response)
        EXCLUDES(channel.mutex, inbox_mutex_);
    // Takes the request's answer away from another thread's direct write;
    // false when that write already answered it.
    bool claim(Conn& conn);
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
    // Sends what `out` holds as the answer.
    void send_out(std::uint64_t id, Conn& conn);
    void refuse(std::uint64_t id, Conn& conn, const Response& response);
    // No room for it after all: a 503 as far as the socket takes it, and closed.
    void turn_away(std::uint64_t id, Conn& conn);
    void flush(std::uint64_t id, Conn& conn);
    void after_sent(std::uint64_t id, Conn& conn);
    void set_interest(std::uint64_t id, Conn& conn, unsigned interest);
    void close(std::uint64_t id);
    // The answers handlers gave on this thread.
    void take_local_answers();
    void take_answers(std::vector<Answer>& answers);
    void check_time();

    // The loop, its room and the connections' moves (http_server.cpp).
    void accept_all();
    bool make_room();
    bool keeps_untrusted_slot(std::uint64_t id);
    // Closes the connection waiting longest for a request head of those
    // `which(id, conn)` picks; false when there is none.
    template <typename Which>
    bool give_way(Which which);
    void take_inbox() EXCLUDES(inbox_mutex_);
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
    void adopt(std::uint64_t id, Conn conn) EXCLUDES(inbox_mutex_);
    void take_arrivals(std::vector<std::pair<std::uint64_t, Conn>>& arrivals);
    void forget_conn(std::unordered_map<std::uint64_t, Conn>::iterator it) {
        conns_.erase(it);
        --held_;
        --group_->open;
    }
    // The loop a connection placed from here goes to: the running loop that
    // holds the fewest (this one not counting the connection itself), or
    // the next loop, started for it, when each running one holds some.
    std::shared_ptr<Connections> loop_for_placement();
    void shut_down() EXCLUDES(inbox_mutex_);

    // Set before the thread starts, read-only from then on (the poller's
    // calls are safe from any thread).
    std::optional<platform::LoopbackListener> listener_;
    platform::IoPoller poller_;
    Handler handler_;
    Limits limits_;
    std::shared_ptr<StreamLoop> streams_;
    std::shared_ptr<LoopGroup> group_;
    std::atomic<bool> stopping_ = false;
    std::atomic<bool> wake_pending_ = false;
    // The connections the loop holds or that are on their way to it, for
    // the placement of the next ones.
    std::atomic<std::size_t> held_ = 0;

    // The thread that runs the loop; set once as it starts, before any
    // request can be handed to another thread.
    std::atomic<std::thread::id> loop_thread_{};

    // Loop thread only.
    std::unordered_map<std::uint64_t, Conn> conns_;
    std::vector<Answer> local_answers_;
    // The room of the answers taken last, for the next ones.
    std::vector<Answer> spare_answers_;
    std::vector<std::uint64_t> closing_;
    std::vector<std::uint64_t> to_stream_loop_;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Connections>>> to_other_loops_;

    // Any thread hands answers and connections in; the loop takes them out
    // once a turn. Never held with a `Channel::mutex`.
    std::mutex inbox_mutex_;
    std::vector<Answer> answers_ GUARDED_BY(inbox_mutex_);
    std::vector<std::pair<std::uint64_t, Conn>> arrivals_ GUARDED_BY(inbox_mutex_);
};

}  // namespace savrun::shell::http
