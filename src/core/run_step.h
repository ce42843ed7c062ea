// The steps an agent run reports (what it reads, edits, runs, says), and the
// two text cuts every transport applies to them. Both the run core's readers
// and the ACP sessions produce steps, so they live below both.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace savrun::core {

// What a step is. The transports use every one of these.
enum class StepKind { Say, Step, Read, Edit, Cmd, Error, Warn };
enum class StepLevel { Info, Warn, Error };

std::string_view step_kind_name(StepKind kind);
std::string_view step_level_name(StepLevel level);

struct RunStep {
    StepKind kind = StepKind::Step;
    StepLevel level = StepLevel::Info;
    std::string text;
    std::optional<std::string> detail;
    std::optional<std::string> command;

    friend bool operator==(const RunStep&, const RunStep&) = default;
};

// The text without Unicode white space at its ends; past `n` characters,
// its first `n` characters (white space at their end removed) and "…".
std::string truncate_ellipsis(std::string_view text, std::size_t n);

// What a step shows for a shell command: the part after "-command ", "-c "
// or "/c " of a PowerShell or cmd.exe line (the whole line otherwise),
// trimmed, without surrounding double quotes, \" as ", line feeds as " ⏎ ",
// at most 300 characters.
std::string shell_command_label(std::string_view command);

}  // namespace savrun::core
