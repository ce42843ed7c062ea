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

inline constexpr std::size_t kStrictAcpMaxLine = 8'388'608;
inline constexpr std::size_t kStrictAcpMaxOutput = 8'388'608;

struct AcpRunState {
    unsigned stage = 1;  // also the id the next reply must carry
    std::string cwd;
    std::string prompt;
    std::string output;
    std::string answer;
    std::optional<std::string> error;  // a later failure replaces an earlier one
    std::optional<std::string> session_id;
    bool ok = false;
    bool finished = false;
};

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

struct StrictRunWatch {
    // Whether the run's cancellation was asked for.
    std::function<bool()> cancelled;
    // Each accepted text chunk (the caller drops it once the account changed).
    std::function<void(std::string_view)> emit;
};

// The turn to its end. `process` was started with its three streams piped;
// its tree is always killed here. Fails (with a text) only when a pipe is
// missing, a thread cannot be started or collected, or the kill fails.
Result<AcpRunOutcome> run_acp_agent(core::ProfileChild& process, AcpRunState state,
                                    std::chrono::steady_clock::time_point start, std::uint64_t timeout_secs,
                                    std::optional<std::chrono::milliseconds> idle, const StrictRunWatch& watch);

// The agent's text of a "session/update" message with an agent_message_chunk
// of type "text"; none for every other message.
std::optional<std::string> acp_message_chunk_text(const nlohmann::json& message);

// {"id","jsonrpc":"2.0","method","params"}.
nlohmann::json acp_request_message(std::uint64_t id, std::string_view method, nlohmann::json params);

}  // namespace savrun::acp
