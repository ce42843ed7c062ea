// The steps of Muse Code's run (acp/muse_run.h): its own and its tests', no
// other subsystem's.
#pragma once

#include "acp/muse_run.h"

namespace savrun::acp {

// What the two readers gather; the runner reads it once they are done.
struct MuseStreamState {
    std::optional<MuseUsage> usage;
    std::string text;
    std::deque<std::string> stderr_lines;  // the last 40
    std::optional<std::string> final_text;
    std::optional<std::string> status;
    std::optional<std::string> reason;
};

// The account's Muse command (its profile folder as home and working
// folder) with the run's arguments; output piped, no input.
Result<core::Command> muse_command(const MuseRunRequest& request);

// Applies one line of Muse's standard output to the state; the delta it
// carries, if any, is answered for the sink. Lines that are not events are
// ignored.
std::optional<std::string> apply_muse_line(MuseStreamState& state, std::string_view line);

// "auth", "limit" or "error", from the words of a failure.
std::string classify_muse_failure(std::string_view text);

}  // namespace savrun::acp
