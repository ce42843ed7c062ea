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

}  // namespace savrun::auth
