// Asking an agent's own program something before a run, as a background
// query of the account: its sign-in status, or Claude Code's answer to the
// "initialize" control request of its stream-json mode.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/cli_runner.h"
#include "core/identity.h"

namespace savrun::agents {

inline constexpr std::uint64_t kCliProbeSeconds = 10;

// The program with the arguments in `folder`, empty standard input, both
// outputs captured (4 MiB each), for at most 10 seconds; the output and its
// exit status, or the runner's error text.
Result<core::CliOutput> run_cli_probe(const std::filesystem::path& program, const std::vector<std::string>& args,
                                      const core::Identity& identity, const std::filesystem::path& folder,
                                      bool owner_check = false, std::uint64_t seconds = kCliProbeSeconds);

// The line Claude Code reads as its "initialize" control request.
inline constexpr std::string_view kClaudeInitializeLine =
    R"({"request":{"subtype":"initialize"},"request_id":"savrun-initialize","type":"control_request"})";

// Starts Claude Code in `folder`, sends the initialize request, and gives
// the "response" of the first "control_response" line: "tiempo agotado"
// past the limit, "el CLI terminó sin responder" when its output ended
// first, USAGE_CLAUDE_INIT_REJECTED when its subtype is not "success".
// The program is always ended before the answer.
Result<nlohmann::json> probe_claude_initialize(const std::filesystem::path& program, const std::filesystem::path& folder,
                                               const core::Identity& identity, std::chrono::milliseconds limit);

}  // namespace savrun::agents
