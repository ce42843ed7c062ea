// The class of a run that did not succeed, read from what it printed.
#pragma once

#include <optional>
#include <string_view>

#include "agents/run_result.h"

namespace savrun::agents {

// None for a run that succeeded. Otherwise Limit when the error message or
// the output's last 4000 bytes (all of it when that cut would split a
// character) mention a usage, rate or quota limit, else Auth when they
// mention a missing or refused sign-in, else Error. Case is ignored.
std::optional<RunFailure> classify_run_failure(bool succeeded, std::string_view output, std::string_view message);

}  // namespace savrun::agents
