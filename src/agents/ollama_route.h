// Runs whose agent is Ollama start no program: the prompt goes to the local
// Ollama server's generate interface (127.0.0.1:11434, plain HTTP, never
// through a proxy) and its streamed answer lines become the run's output.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/run_events.h"
#include "agents/run_request.h"
#include "agents/run_result.h"
#include "base/error.h"

namespace savrun::agents {

inline constexpr std::string_view kOllamaUrl = "http://127.0.0.1:11434/api/generate";
inline constexpr std::string_view kOllamaThinkingNote = "▸ pensando…\n";

// A model name is required: not empty, ASCII letters, digits and "-", ".",
// "/", ":", "_" only; else AGENTS_OLLAMA_MODEL_REQUIRED.
Result<std::string> ollama_model(const std::optional<std::string>& model);

// The context size asked for the prompt: 2048 times (ceil(chars / 3 / 2048)
// + 2), kept between 4 and 8 blocks.
std::uint64_t ollama_num_ctx(std::string_view prompt);

// {"model", "prompt", "stream": true, "options": {"num_ctx"}}.
std::string ollama_request_body(std::string_view model, std::string_view prompt);

// How an in-process route ended: the output gathered, and either the text
// it failed with, or the class it gave (timeout, stalled, error …) with
// its explanation, or none; and its steps.
struct RouteOutcome {
    std::string output;
    std::optional<base::AppError> error;
    std::optional<RunFailure> failure;
    std::optional<RunUsage> usage;
    // What the class means for this run, shown as the run's stderr.
    std::string detail{};
    // The steps the route recorded.
    std::vector<TimedStep> steps{};
};

struct OllamaRun {
    std::string model;  // already checked
    std::string prompt;
    std::chrono::seconds overall{900};
    std::optional<std::chrono::seconds> stall;  // none: no stall limit
};

// Streams the answer, checking at least twice a second the cancel flag, the
// overall limit and the stall limit. Every answer piece (and the thinking
// note, once) goes to `sink`; a sink that refuses is let go, the run's end
// checks the account.
RouteOutcome run_ollama(const OllamaRun& run, const std::atomic<bool>& cancel, const ChunkSink& sink);

}  // namespace savrun::agents
