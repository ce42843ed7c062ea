// The answer of a run that reached its end, whatever its outcome, and how
// it is written for the front end: every key present, in a fixed order,
// null where there is no value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/run_steps.h"

namespace savrun::agents {

// How a run ended when it did not succeed.
enum class RunFailure { Cancelled, Timeout, Stalled, Limit, Auth, Api, Unconfirmed, Network, Error };
std::string_view run_failure_label(RunFailure failure);

// The explanation of a run cancelled before its agent was started.
inline constexpr std::string_view kNotLaunchedText = "No se lanzó: se detuvo el trabajo antes de empezar.";

struct RunUsage {
    std::uint64_t input = 0;
    std::uint64_t cached = 0;  // of the input, read from the agent's cache
    std::uint64_t output = 0;

    friend bool operator==(const RunUsage&, const RunUsage&) = default;
};

// One code-map query the agent made.
struct GraphCallReport {
    std::string tool;
    std::string input;
    std::uint64_t tokens = 0;      // size of the answer the agent got
    std::uint64_t raw_tokens = 0;  // what reading the files themselves would have cost
    std::uint64_t files = 0;

    friend bool operator==(const GraphCallReport&, const GraphCallReport&) = default;
};

struct RunResult {
    std::optional<std::int32_t> exit_code;
    std::string stdout_text;
    std::string stderr_text;
    std::optional<RunFailure> failure;
    std::uint64_t duration_ms = 0;
    std::optional<RunUsage> usage;
    std::vector<GraphCallReport> graph_calls;
    std::optional<std::string> session_id;
    std::vector<std::string> progress;
    std::vector<ToolUse> tools_used;
    std::vector<TimedStep> steps;

    friend bool operator==(const RunResult&, const RunResult&) = default;
};

// A run that ended as cancelled before anything was started.
RunResult not_launched_result(std::uint64_t duration_ms);

// {exitCode, stdout, stderr, failure, durationMs, usage, graphCalls,
// sessionId, progress, toolsUsed, steps}.
nlohmann::ordered_json run_result_json(const RunResult& result);

}  // namespace savrun::agents
