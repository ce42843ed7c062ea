// The strict ACP run of a candidate agent (Kimi Code, Grok Build): one turn
// in lock-step over the agent's standard streams, three requests with the
// ids 1, 2 and 3, every reply checked against the stage it answers, every
// permission request refused, no client capability served, and the agent's
// process tree killed when the turn is over. Its failures are Spanish
// texts without a code.
//
// Threads of one run: the caller's (the loop, owner of the state), a
// writer, a line reader and a standard-error collector, all joined (2 s
// grace) before the run returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/profile_child.h"

namespace savrun::acp {

struct AcpRunOutcome {
    std::string output;
    std::string answer;
    std::optional<std::string> error;
    std::optional<std::string> session_id;
    bool ok = false;
    std::string stderr_text;  // about 16 KiB at most
    bool exited = false;      // ended on its own before the kill
    std::int32_t exit_code = 0;
    std::optional<std::string> reason;  // "cancelled", "timeout" or "stalled"
};

}  // namespace savrun::acp
