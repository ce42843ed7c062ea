// Launching an agent's own sign-in program for the signed-in account, in one
// of three ways: in a visible terminal window (the user types there), with
// piped streams (output relayed, typed text through its input), or, for
// Antigravity, on a pseudo-terminal. Each launch registers the sign-in and
// leaves a waiter that ends it with "login-done".
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "auth/login_events.h"
#include "core/command.h"

namespace savrun::auth {

// The size of Antigravity's sign-in terminal.
inline constexpr platform::TerminalSize kLoginTerminalSize{4000, 50};

// The terminal emulators a visible sign-in may open, first found wins.
inline constexpr std::string_view kTerminalEmulators[] = {"xterm", "x-terminal-emulator"};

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
