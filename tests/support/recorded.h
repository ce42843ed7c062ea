// The real programs' recorded outputs (tests/fakes/<program>-<version>.recorded.json),
// for tests that read what the programs really print.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/cli_runner.h"

namespace savrun::testing {

inline nlohmann::json recording(std::string_view file) {
    std::ifstream in(std::filesystem::path(SAVRUN_SOURCE_DIR) / "tests" / "fakes" / std::string(file));
    return nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
}

// One recorded output: {"args", "stdin", "stdout", "stderr", "exit"}.
inline nlohmann::json recorded(std::string_view file, std::string_view key) {
    return recording(file).at("outputs").at(std::string(key));
}

// The recorded output as the process runner captures it.
inline core::CliOutput recorded_cli_output(std::string_view file, std::string_view key) {
    const auto output = recorded(file, key);
    return core::CliOutput{output.at("stdout").get<std::string>(), output.at("stderr").get<std::string>(),
                           output.at("exit").get<std::uint32_t>()};
}

// One stream of a recorded output ("stdout" or "stderr"), line by line.
inline std::vector<std::string> recorded_lines(std::string_view file, std::string_view key, const char* stream) {
    std::vector<std::string> lines;
    std::istringstream text(recorded(file, key).at(stream).get<std::string>());
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

inline constexpr std::string_view kClaudeRecording = "claude-2.1.353.recorded.json";
inline constexpr std::string_view kCodexRecording = "codex-0.177.3.recorded.json";
inline constexpr std::string_view kNpmRecording = "npm-11.19.1.recorded.json";

}  // namespace savrun::testing
