// The client side of the Agent Client Protocol: JSON-RPC 2.0 over a server
// process's standard streams, one JSON object per line. The message kinds
// and their framing, the start of a server (registered so that the
// shutdown stops it), requests with numbered ids, deadlines and
// cancellation, replies to the server's own requests, and the stop and close
// of a server. The model listing and the sign-in use the connection whole;
// the session runner puts its own reader and standard-error loops in place
// of the generic ones.
//
// Threads of one connection: the callers' (requests), one writer that alone
// writes standard input (so lines never interleave and no caller blocks on
// a server that stops reading), one reader of standard output and one of
// standard error. All three are detached and end with the server's pipes.
//
// Locks, never two at once: the pending-request table, the writer queue,
// the process lock (stop and close), and ACP_SERVER_PIDS (held while a
// server starts and while stop starts the tree kill).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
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

#include <nlohmann/json.hpp>

#include "acp/server_pids.h"
#include "base/error.h"
#include "core/command.h"
#include "core/detached_thread.h"
#include "core/identity.h"
#include "core/profile_child.h"
#include "platform/unique_fd.h"

namespace savrun::acp {

// Objects are written with their members in alphabetical order, which is
// how nlohmann::json keeps them.
using Json = nlohmann::json;

// A received line may hold this many bytes, its line feed included.
inline constexpr std::size_t kAcpMaxLineBytes = 16'777'216;
// Arrays and objects nested in one received message.
inline constexpr std::size_t kAcpMaxJsonDepth = 128;

// Every failure on the client's side (closed, write failed, time-out,
// cancelled).
inline constexpr std::int64_t kAcpClientError = -32099;
inline constexpr std::int64_t kAcpMethodNotFound = -32601;
// A server error without a usable code.
inline constexpr std::int64_t kAcpInternalError = -32603;

inline constexpr std::string_view kAcpClosedText = "El servidor ACP se cerró";
inline constexpr std::string_view kAcpCancelledText = "cancelado";

struct AcpRpcError {
    std::int64_t code = kAcpInternalError;
    std::string message;
    std::optional<Json> data;

    friend bool operator==(const AcpRpcError&, const AcpRpcError&) = default;
};

// A result value, or the error the server or the client gave.
using AcpOutcome = std::expected<Json, AcpRpcError>;

// A failed request as its caller reports it: "ACP <code>: <message>".
base::AppError acp_failure(const AcpRpcError& error);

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

// {"clientCapabilities": {"fs": {"readTextFile": false, "writeTextFile":
// false}, "terminal": false}, "clientInfo": {"name": "savrun", "version":
// …}, "protocolVersion": 1}
Json acp_initialize_params();

// -32601 "<method> no está soportado".
AcpRpcError acp_method_not_found(std::string_view method);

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

// ---- The server process ----------------------------------------------------

// A started server: a plain child registered in ACP_SERVER_PIDS, or a
// child started for the current account (registered with the account's
// processes).
class AcpProcess {
public:
    AcpProcess(platform::SpawnedChild child, AcpServerPids& registry);
    explicit AcpProcess(core::ProfileChild child);
    AcpProcess(AcpProcess&&) noexcept;
    AcpProcess& operator=(AcpProcess&&) noexcept;
    AcpProcess(const AcpProcess&) = delete;
    AcpProcess& operator=(const AcpProcess&) = delete;
    // A plain child is left running (its registration stays, so the
    // shutdown still stops it); a profile child follows ProfileChild's rule.
    ~AcpProcess() = default;

    std::uint32_t pid() const { return pid_; }
    bool registered() const { return registry_ != nullptr; }
    platform::UniqueFd take_stdin();
    platform::UniqueFd take_stdout();
    platform::UniqueFd take_stderr();

    // Kills the process tree (failures ignored).
    void kill();
    // Waits for the end without a limit: the exit code. The end already
    // seen is answered again without waiting.
    Result<std::uint32_t> wait();

private:
    std::uint32_t pid_ = 0;
    AcpServerPids* registry_ = nullptr;  // plain children only
    platform::SpawnedChild plain_;
    std::optional<core::ProfileChild> profile_;
    std::optional<std::uint32_t> status_;
};

// Starts the prepared command (its streams as the caller set them) and
// registers it, unless the shutdown has begun: "Savrun se está cerrando",
// or "No se pudo iniciar el servidor ACP: <reason>". Plain texts.
Result<AcpProcess> spawn_acp_server(const core::Command& command, AcpServerPids& registry);

// ---- The connection --------------------------------------------------------

// A server's request: its result or error (the reader frames the reply).
using AcpRequestHandler = std::function<AcpOutcome(const std::string& method, const Json& params)>;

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

// Where the server's lines that are no protocol message go: every line of
// standard error, and such lines of standard output; decoded, without
// their line break, empty ones skipped. Called from the reader threads.
using AcpLineSink = std::function<void(const std::string& line)>;

// The generic assembly (model listing, sign-in): pipes, writer, the
// standard-error reader and acp_reader_loop with `handler`. Without
// `lines`, standard error is drained and other lines are ignored.
Result<std::shared_ptr<AcpConnection>> start_acp_connection(AcpProcess process, AcpRequestHandler handler,
                                                            AcpLineSink lines = nullptr);

// One request: its result, the server's error, or a client error (-32099):
// "El servidor ACP se cerró" (closed before or while waiting; no id is
// taken on a closed connection), "No se pudo escribir al servidor ACP:
// <reason>", "cancelado" (the flag seen set between 200 ms slices), "El
// servidor ACP no respondió a <method> a tiempo".
AcpOutcome acp_request(AcpConnection& connection, std::string_view method, Json params,
                       std::chrono::milliseconds timeout, const std::atomic<bool>* cancel = nullptr);

// Closes the server's standard input, stops it and waits for its end: its
// exit code (the end already seen is answered at once).
Result<std::uint32_t> close_acp_server(AcpConnection& connection);

// ---- Models of a session/new answer -----------------------------------------

struct AcpModel {
    std::string id;
    std::string name;

    friend bool operator==(const AcpModel&, const AcpModel&) = default;
};

// The next model entry from `at` on (advancing past it): id from "modelId",
// else "id"; name from "name", else the id. Elements that are no object or
// have no id are skipped; none at the end.
std::optional<AcpModel> next_acp_model(Json::const_iterator& at, Json::const_iterator end);

}  // namespace savrun::acp
