// One prompt run through Muse Code's non-interactive mode: its command line
// for the account, the supervision of the process (cancellation, deadline,
// idle limit) and the reading of its JSON event stream into the outcome.
//
// Threads of one run: the caller's (start, supervision every 100 ms,
// outcome) and two readers, one per output stream, which end at the end of
// their stream; each is given 5 s after the process ends.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/command.h"
#include "core/identity.h"

namespace savrun::acp {

struct MuseRunRequest {
    std::filesystem::path program;
    std::filesystem::path prompt_file;
    std::string workspace;
    bool allow_edits = false;
    std::string terminal = "none";  // "none", "project" or "network"
    std::optional<std::string> model;
    std::optional<std::string> effort;
    core::Identity identity;
    std::chrono::milliseconds timeout{1'800'000};
    std::optional<std::chrono::milliseconds> idle;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::function<void(std::string_view)> sink;  // each text delta, as it arrives
};

struct MuseUsage {
    std::uint64_t input = 0;
    std::uint64_t cached = 0;
    std::uint64_t output = 0;
    friend bool operator==(const MuseUsage&, const MuseUsage&) = default;
};

struct MuseOutcome {
    std::optional<MuseUsage> usage;
    std::string text;
    std::string detail;
    // None for success; else "auth", "limit", "error", "cancelled", "timeout"
    // or "stalled".
    std::optional<std::string> failure;
};

// Runs the prompt to its end. Errors only when the program could not be
// started or watched; the agent's failures are the outcome's.
Result<MuseOutcome> run_muse_agent(const MuseRunRequest& request);

}  // namespace savrun::acp
