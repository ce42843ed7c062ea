// The parts of auth/login_launch.h that only the auth code and its tests use.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "auth/login_launch.h"

namespace savrun::auth {

// The sign-in arguments after the program, or why the agent has none.
Result<std::vector<std::string>> login_args(core::AgentKind agent);

// The agent's sign-in program with the child environment and the account's
// profile folders (arguments not yet added).
Result<core::Command> login_command(core::AgentKind agent, const std::filesystem::path& program,
                                    const core::Identity& identity);

// The sign-in in a terminal window of its own, run by the first terminal
// emulator found on the refreshed PATH; no output is read.
Result<void> open_visible_login(const LoginContext& context, const std::filesystem::path& program);

// The sign-in with its three streams piped; its output becomes events and
// typed text reaches its input.
Result<void> start_piped_login(const LoginContext& context, const std::filesystem::path& program);

// Antigravity's sign-in on a pseudo-terminal, in the temporary folder with
// only the child environment, started under the owner check. Its process
// record is never credited with a clean end.
Result<void> start_login_console(const LoginContext& context, const std::filesystem::path& program);

}  // namespace savrun::auth
