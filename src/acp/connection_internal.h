// The parts and steps of the ACP connection (acp/connection.h): the
// message kinds and their limits, the line reader, the waiting requests, the
// writer's queue, the connection itself and the steps over them. Its own,
// the session runner's and reader's, the permission screening's and their
// tests', no other subsystem's.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "acp/connection.h"
#include "core/detached_thread.h"
#include "platform/unique_fd.h"

namespace savrun::acp {

// A received line may hold this many bytes, its line feed included.
inline constexpr std::size_t kAcpMaxLineBytes = 16'777'216;
// Arrays and objects nested in one received message.
inline constexpr std::size_t kAcpMaxJsonDepth = 128;

// Every failure on the client's side (closed, write failed, time-out,
// cancelled).
inline constexpr std::int64_t kAcpClientError = -32099;
inline constexpr std::int64_t kAcpMethodNotFound = -32601;

inline constexpr std::string_view kAcpClosedText = "El servidor ACP se cerró";
inline constexpr std::string_view kAcpCancelledText = "cancelado";

// ---- Messages -------------------------------------------------------------

struct AcpRequestMessage {
    std::string method;
    Json id;      // anything but null, kept as received
    Json params;  // null when absent
};
struct AcpNotification {
    std::string method;
    Json params;
};
struct AcpResponse {
    std::uint64_t id = 0;
    AcpOutcome outcome;
};
struct AcpInvalid {
    std::string text;
};
using AcpMessage = std::variant<AcpRequestMessage, AcpNotification, AcpResponse, AcpInvalid>;

// ---- Reading lines --------------------------------------------------------

// Reads one pipe line by line through an 8 KiB buffer. A line longer than
// kAcpMaxLineBytes (line feed included) is a read failure; nothing is ever
// held beyond that size.
class AcpLineReader {
public:
    explicit AcpLineReader(platform::UniqueFd fd, std::size_t max_line = kAcpMaxLineBytes)
        : fd_(std::move(fd)), max_line_(max_line) {}

    // Replaces `line` with the next line, line feed included: its length, 0
    // at the end of the stream (a last line without line feed comes as it
    // is first), or the failure's text ("línea demasiado larga" for a line
    // over the limit).
    std::expected<std::size_t, std::string> read_acp_line(std::string& line);
    // Lets the pipe go.
    void close() { fd_.reset(); }

private:
    platform::UniqueFd fd_;
    std::size_t max_line_;
    std::string buffered_;
    std::size_t scanned_ = 0;  // bytes of buffered_ known to hold no line feed
    bool ended_ = false;
};

// ---- Waiting requests -----------------------------------------------------

// The one-shot channel of one waiting request.
class AcpReplySlot {
public:
    // The first outcome is kept; later ones are dropped.
    void send(AcpOutcome outcome);
    // No outcome will come any more.
    void drop_sender();

    enum class Wait { Outcome, NoSender, Timeout };
    // Waits until `until` for an outcome; on Outcome it is moved into `out`.
    Wait wait_until(std::chrono::steady_clock::time_point until, AcpOutcome& out);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<AcpOutcome> outcome_;
    bool sender_gone_ = false;
};

// Request id -> the slot its reply goes to. Its lock is held only to
// insert or take entries.
class PendingRequests {
public:
    // An entry already there under the id is replaced and its sender dropped.
    void insert(std::uint64_t id, std::shared_ptr<AcpReplySlot> slot);
    std::shared_ptr<AcpReplySlot> take(std::uint64_t id);
    // Empties the table and sends every entry `error`.
    void fail_all(const AcpRpcError& error);
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::shared_ptr<AcpReplySlot>> entries_;
};

// ---- The writer -----------------------------------------------------------

// The lines waiting for the writer thread. A line may carry the slot of the
// request it belongs to, which receives the write failure.
class AcpOutbox {
public:
    // False once the queue is closed (the line is not queued).
    bool push(std::string line, std::shared_ptr<AcpReplySlot> on_failure = nullptr);
    // No more lines are taken; the writer ends after the one it writes.
    void close();
    // The next line, waiting for one; none once closed.
    struct Item {
        std::string line;
        std::shared_ptr<AcpReplySlot> on_failure;
    };
    std::optional<Item> pop();
    // Records the writer's failure and closes the queue, failing every line
    // still queued.
    void fail(const std::string& io_text);
    // The writer's failure, when it had one.
    std::optional<std::string> failure() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> items_;
    bool closed_ = false;
    std::optional<std::string> failure_;
};

// ---- The connection --------------------------------------------------------

// One server process and the client's side of its streams.
class AcpConnection {
public:
    AcpConnection(AcpProcess process, std::shared_ptr<AcpOutbox> outbox);

    std::uint32_t pid() const { return pid_; }
    const std::shared_ptr<PendingRequests>& pending() const { return pending_; }
    const std::shared_ptr<std::atomic<bool>>& closed() const { return closed_; }
    const std::shared_ptr<AcpOutbox>& outbox() const { return outbox_; }

    // Ids are taken 1, 2, … by requests that are sent.
    std::uint64_t take_id() { return next_id_.fetch_add(1); }

    // Remembers a started thread so that `wait_threads` can wait for it.
    void adopt_thread(std::shared_ptr<core::ThreadEnd> end);
    // Waits at most `limit` for every adopted thread; true when all ended.
    bool wait_threads(std::chrono::milliseconds limit);

    // The process, under its lock.
    void kill_process();
    Result<std::uint32_t> wait_process();

private:
    std::mutex process_mutex_;
    AcpProcess process_;
    std::uint32_t pid_;
    std::shared_ptr<AcpOutbox> outbox_;
    std::shared_ptr<PendingRequests> pending_ = std::make_shared<PendingRequests>();
    std::shared_ptr<std::atomic<bool>> closed_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<std::uint64_t> next_id_{1};
    std::mutex threads_mutex_;
    std::vector<std::shared_ptr<core::ThreadEnd>> threads_;
};

// ---- The steps ------------------------------------------------------------

// What a server's error says: its message, then ": " and the text of
// "data.details" when the server gave it (servers put the real cause there
// under a generic "Internal error"), cut to 300 characters; a details value
// that is not text is written as compact JSON.
std::string acp_error_words(const AcpRpcError& error);
// The text of "data.details" (compact JSON when it is not text), trimmed;
// empty when there is none.
std::string acp_error_details(const AcpRpcError& error);
// The line only repeats the error's details (a server's dump of the error
// it answered, as Qwen Code writes on its standard error).
bool repeats_details(const AcpRpcError& error, std::string_view line);

// The last of the captured lines that says something: one with a letter or
// a digit (a lone "}" closing a dump does not); none when no line does.
std::optional<std::string> last_telling_line(std::span<const std::string> lines);

// One received line (already decoded and trimmed) as a message.
AcpMessage parse_acp_message(std::string_view line);

// The line of a request, and of a reply to a server request (the error's
// data is never sent).
std::string acp_request_line(std::uint64_t id, std::string_view method, const Json& params);
std::string acp_reply_line(const Json& id, const AcpOutcome& outcome);
std::string acp_notification_line(std::string_view method, const Json& params);

// The received bytes as text: invalid UTF-8 replaced by U+FFFD, Unicode
// white space removed at the end (the start is kept).
std::string decode_acp_line(std::string_view raw);

std::shared_ptr<AcpReplySlot> take_pending_reply(PendingRequests& pending, std::uint64_t id);

// Hands a Response to its waiting request; one whose id waits for nothing
// is dropped.
void deliver_acp_response(PendingRequests& pending, AcpResponse response);

// Writes the text and one line feed; the error's text on failure.
std::expected<void, std::string> write_acp_line(int fd, std::string_view text);

// The writer thread's body: takes lines one at a time and writes each with
// write_acp_line until the queue closes or a write fails, then closes the
// pipe.
void acp_writer_loop(AcpOutbox& outbox, platform::UniqueFd stdin_pipe);

// spawn_acp_server (acp/connection.h) for an account: started only while `identity` is the current
// account, without the Antigravity owner check.
Result<AcpProcess> spawn_acp_server_for(const core::Identity& identity, const core::Command& command);

// The pipes of a started server, each required: "El servidor ACP no abrió
// su entrada", "… su salida", "… su salida de errores", in that order.
struct AcpPipes {
    platform::UniqueFd stdin_pipe;
    platform::UniqueFd stdout_pipe;
    platform::UniqueFd stderr_pipe;
};

Result<AcpPipes> take_acp_pipes(AcpProcess& process);

// Starts the writer thread on the connection's queue.
Result<void> start_acp_writer(AcpConnection& connection, platform::UniqueFd stdin_pipe);

// Reads standard output to its end: each reply goes to its waiting request,
// every other message (decoded, empty lines skipped) to `on_message`; then
// the connection ends (end_acp_connection) and the pipe is let go.
void read_acp_messages(AcpLineReader& reader, AcpConnection& connection,
                       const std::function<void(AcpMessage&)>& on_message);

// The generic standard-output loop: replies go to their waiting requests,
// the server's requests to `handler` (its reply through the writer),
// notifications are ignored, lines that are no protocol message go to
// `lines` when given. At the end of the stream or a read failure the
// connection closes and every waiting request fails with "El servidor ACP
// se cerró".
void acp_reader_loop(AcpLineReader& reader, AcpConnection& connection, const AcpRequestHandler& handler,
                     const AcpLineSink& lines = nullptr);

// Reads standard error to its end: each line to `lines` when given, else
// discarded.
void drain_acp_stderr(AcpLineReader& reader, const AcpLineSink& lines = nullptr);

// What every reader does when its stream ends: the connection is closed
// for good, the writer queue too, and every waiting request fails at once.
void end_acp_connection(AcpConnection& connection);

// Marks the connection closed and kills the server's tree.
void stop_acp_server(AcpConnection& connection);

// Queues a notification; false when the connection is closed.
bool acp_notify(AcpConnection& connection, std::string_view method, const Json& params);

}  // namespace savrun::acp
