// The steps of the ACP connection (acp/connection.h): its own, the session
// runner's and reader's, the permission screening's and their tests', no
// other subsystem's.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "acp/connection.h"

namespace savrun::acp {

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
