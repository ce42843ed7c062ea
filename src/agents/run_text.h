// Text helpers of a run's live view: cutting texts for steps and labels,
// the label of a shell command, and the removal of terminal escapes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace savrun::agents {

// The text without Unicode white space at its ends; past `n` characters,
// its first `n` characters (white space at their end removed) and "…".
std::string truncate_ellipsis(std::string_view text, std::size_t n);

// What a step shows for a shell command: the part after "-command ", "-c "
// or "/c " of a PowerShell or cmd.exe line (the whole line otherwise),
// trimmed, without surrounding double quotes, \" as ", line feeds as " ⏎ ",
// at most 300 characters.
std::string shell_command_label(std::string_view command);

// The text without terminal escapes: ESC "[" … up to and including the
// first ASCII letter (the rest of the text when none follows), and every
// other ESC on its own.
std::string strip_ansi(std::string_view text);

// The text in Unicode lower case (simple one-to-one mappings), for the
// phrase tests of run texts; invalid UTF-8 is kept as it is.
// TRANSITIONAL: becomes base's one lower case once that set holds it.
std::string lower_case(std::string_view text);

}  // namespace savrun::agents
