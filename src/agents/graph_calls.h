// The code-map calls of a finished run as the run result reports them.
#pragma once

#include <filesystem>
#include <span>
#include <vector>

#include "agents/parsed_output.h"
#include "agents/run_result.h"

namespace savrun::agents {

inline constexpr std::size_t kGraphInputChars = 160;

// One report per call, in order: the tool, the arguments cut to 160
// characters, the answer's characters / 4, and the project files the
// answer mentions with their own token estimate.
std::vector<GraphCallReport> graph_call_reports(std::span<const GraphCall> calls,
                                                const std::filesystem::path& project);

}  // namespace savrun::agents
