// The executable's two roles and the desktop application's start-up.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace savrun::shell {

// True when the argument right after the program path is exactly
// "--motor-voz": the process is the voice engine.
bool selects_voice_engine(std::span<const std::string> args);

// True when any argument after the program path is exactly "--autostart".
bool launched_by_autostart(std::span<const std::string> args);
// The same for the process's own command line.
bool launched_by_autostart();

// Writes "No se pudo comprobar si Savrun ya corre: <text>" on standard error
// and, when `show_dialog` holds and a display exists, shows the error box
// until it is closed. Answers the exit status, 1.
int report_startup_failure(std::string_view text, bool show_dialog);

// Rebuilds PATH and stores it before setting it on the process, so every
// child and lookup sees it. Without a rebuilt value the inherited PATH stays.
void refresh_path();

// The desktop application: the start-up sequence, then the main loop on the
// calling (main) thread. Answers the process's exit status: 0 when another
// instance runs, 1 after a start-up failure, 101 when the configuration
// cannot be built, otherwise the main loop's code.
int run_app();

}  // namespace savrun::shell
