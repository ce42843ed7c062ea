// Text helpers of a run's live view: the removal of terminal escapes and
// lower case for the phrase tests, beside the step cuts of core.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/run_step.h"

namespace savrun::agents {

// The cut and the command label of steps live in core, where the ACP
// sessions reach them too.
using core::shell_command_label;
using core::truncate_ellipsis;

// The text without terminal escapes: ESC "[" … up to and including the
// first ASCII letter (the rest of the text when none follows), and every
// other ESC on its own.
std::string strip_ansi(std::string_view text);

// The text in Unicode lower case (simple one-to-one mappings), for the
// phrase tests of run texts; invalid UTF-8 is kept as it is.
// TRANSITIONAL: becomes base's one lower case once that set holds it.
std::string lower_case(std::string_view text);

}  // namespace savrun::agents
