// The tool listing of an MCP server over its standard streams, as the MCP
// server test and the code-map tool's server check both speak it: the
// server is started for the account, the three messages (initialize, the
// initialized notification, tools/list) go to its standard input at once,
// its output is read line by line until the reply with id 2, and then the
// server is ended with its whole tree, whatever happened.
//
// The exchange blocks the calling thread and starts none: it belongs on the
// pool of blocking jobs. One loop waits on the output in short steps and
// meanwhile drains standard error, so a server that writes much there is
// never stuck on it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/command.h"
#include "core/identity.h"

namespace savrun::core {

// The three messages, in the order sent, each followed by one line feed.
inline constexpr std::string_view kMcpInitializeLine =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"savrun","version":"1"}}})";
inline constexpr std::string_view kMcpInitializedLine = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
inline constexpr std::string_view kMcpToolsListLine = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";

// At most this much of standard output is read, in steps of the second;
// the last this much of standard error is kept.
inline constexpr std::size_t kStdioExchangeOutputCap = 4 * 1024 * 1024;
inline constexpr std::size_t kStdioExchangeReadBytes = 8192;
inline constexpr std::size_t kStdioExchangeErrorCap = 4 * 1024 * 1024;

struct StdioExchange {
    // Program, arguments, environment and working folder as the caller
    // prepared them; the exchange pipes the three streams and asks for no
    // console.
    Command command;
    // The account the server is started for; checked at the start (under
    // the account lock) and again once the server is gone.
    Identity identity;
    // How long the reply may take, from the moment the messages are sent.
    std::chrono::milliseconds deadline{90'000};
    // The answers when the started process has no input or output pipe.
    base::AppError missing_stdin;
    base::AppError missing_stdout;
    // The answer when no reply came (deadline, end of output, output cap),
    // built from what the server wrote to standard error: valid UTF-8, or
    // empty when it was not.
    std::function<base::AppError(std::string_view stderr_text)> no_reply;
};

// The first output line that is a JSON object whose "id" is the integer 2
// (not 2.0, not "2"), whole; lines that are not JSON, and other messages,
// are skipped. Fails with the start's own error, a missing pipe's answer,
// the tree kill's failure, ACCOUNT_REQUIRED or IDENTITY_CHANGED when the
// account changed meanwhile, or the no-reply answer, in that order of
// precedence. The server's tree is gone whenever this returns.
Result<nlohmann::ordered_json> run_stdio_exchange(StdioExchange exchange);

}  // namespace savrun::core
