// A short exchange of JSON lines with an agent's program started for the
// account: one request line, then the program's output read line by line
// until a line is the answer, the output ends or the deadline passes. The
// program is ended with its whole tree afterwards, whatever happened.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/command.h"
#include "core/identity.h"

namespace savrun::usage {

// What one JSON line of output means to the protocol.
struct LineStep {
    // This line is the answer; the session ends with it.
    bool answer = false;
    // Lines to write to the program (without their "\n"); a failed write is
    // let go, the reading then ends on its own.
    std::vector<std::string> replies;
};

struct LineSession {
    // The prepared command (program, arguments, environment, folder); the
    // session pipes standard input and output and discards standard error.
    core::Command command;
    core::Identity identity;
    std::string first_line;
    bool close_stdin_after_first = false;
    std::chrono::milliseconds deadline{30'000};
    // Called for every output line that parses as JSON, in order.
    std::function<LineStep(const nlohmann::json&)> react;
};

// The answer line, or a plain error: "sin stdout", "tiempo agotado", "el CLI
// terminó sin responder"; the start's own error; the failure to end the
// process tree; IDENTITY_CHANGED when the account changed meanwhile.
Result<nlohmann::json> run_line_session(LineSession session);

// The output read from one program at most, and the size of one read.
inline constexpr std::size_t kLineSessionMaxBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kLineSessionReadBytes = 8192;

}  // namespace savrun::usage
