// The client side of the Agent Client Protocol: JSON-RPC 2.0 over a server
// process's standard streams, one JSON object per line. The message kinds
// and their framing, the start of a server (registered so that the
// shutdown stops it), requests with numbered ids, deadlines and
// cancellation, replies to the server's own requests, and the stop and close
// of a server. The model listing and the sign-in use the connection whole;
// the session runner puts its own reader and standard-error loops in place
// of the generic ones. Other subsystems hold a connection without seeing
// into it: the message kinds, the line reader, the waiting requests, the
// writer's queue and the connection's insides are the ACP code's own
// (acp/connection_internal.h).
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
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "acp/server_pids.h"
#include "base/error.h"
#include "core/command.h"
#include "core/identity.h"
#include "core/profile_child.h"
#include "platform/unique_fd.h"

namespace savrun::acp {

// Objects are written with their members in alphabetical order, which is
// how nlohmann::json keeps them.
using Json = nlohmann::json;

// A server error without a usable code.
inline constexpr std::int64_t kAcpInternalError = -32603;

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

// {"clientCapabilities": {"fs": {"readTextFile": false, "writeTextFile":
// false}, "terminal": false}, "clientInfo": {"name": "savrun", "version":
// …}, "protocolVersion": 1}
Json acp_initialize_params();

// -32601 "<method> no está soportado".
AcpRpcError acp_method_not_found(std::string_view method);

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

// One server process and the client's side of its streams; what it holds
// is the connection's own (acp/connection_internal.h).
class AcpConnection;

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
