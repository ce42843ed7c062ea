// The shell's face: what the programs' entry points call. The shell is the
// composition root; no other folder needs anything of it.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace savrun::shell {

// Plays the role the arguments select (shell/helper_roles.h), if any: its
// exit status.
std::optional<int> run_helper_role(std::span<const std::string> args);

// The desktop application: the start-up sequence, then the main loop on the
// calling (main) thread. Answers the process's exit status: 0 when another
// instance runs, 1 after a start-up failure, 101 when the configuration
// cannot be built, otherwise the main loop's code.
int run_app();

// The savrun-bridge program: "[--port N] [--choose PATH]... [--drops]". Prints the
// listening line and serves until SIGINT or SIGTERM. Each "--choose" adds a
// path to the answer of every file choice (BridgeOptions::chosen_paths).
int run_bridge_program(std::span<char*> args);

}  // namespace savrun::shell
