// The shell's face: what the program's entry point calls. The shell is the
// composition root; no other folder needs anything of it.
#pragma once

#include <span>
#include <string>

namespace savrun::shell {

// True when the argument right after the program path is exactly
// "--motor-voz": the process is the voice engine.
bool selects_voice_engine(std::span<const std::string> args);

// The desktop application: the start-up sequence, then the main loop on the
// calling (main) thread. Answers the process's exit status: 0 when another
// instance runs, 1 after a start-up failure, 101 when the configuration
// cannot be built, otherwise the main loop's code.
int run_app();

}  // namespace savrun::shell
