// The executable's two roles and the desktop application's start-up.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "shell/app_shell.h"
#include "shell/shell.h"

namespace savrun::shell {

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

// The hooks and values that lower floors need from higher ones, handed over
// before the data folder is read.
void register_start_up_hooks();

// The command side as both programs prepare it, the desktop application
// and savrun-bridge alike: PATH rebuilt, no account active yet, then into
// `builder` the shared state objects, the candidate acceptances and the
// dispatcher. What only the window has (plug-ins, the set-up hook) the
// application adds to `builder` itself.
void prepare_command_side(ShellBuilder& builder);

}  // namespace savrun::shell
