// Asking an agent's own program something before a run, as a background
// query of the account: Claude Code's answer to the "initialize" control
// request of its stream-json mode. (The sign-in status query is auth's
// run_cli_probe.)
#pragma once

#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/identity.h"

namespace savrun::agents {

// Starts Claude Code in `folder`, sends the initialize request, and gives
// the "response" of the first "control_response" line: "tiempo agotado"
// past the limit, "el CLI terminó sin responder" when its output ended
// first, USAGE_CLAUDE_INIT_REJECTED when its subtype is not "success".
// The program is always ended before the answer.
Result<nlohmann::json> probe_claude_initialize(const std::filesystem::path& program, const std::filesystem::path& folder,
                                               const core::Identity& identity, std::chrono::milliseconds limit);

}  // namespace savrun::agents
