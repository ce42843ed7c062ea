// The steps of the strict run (acp/strict_run.h): its own and its tests', no
// other subsystem's.
#pragma once

#include "acp/strict_run.h"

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
