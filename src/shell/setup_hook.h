// The set-up hook: runs once on the main thread when the shell is built.
#pragma once

#include "shell/app_shell.h"
#include "shell/single_instance.h"

namespace savrun::shell {

// The main window stays hidden only for an autostart that is not a restart
// while the tray icon exists: without the icon the user could not reach it.
bool should_show_main_window(bool autostart, bool restarted, bool tray_icon_exists);

// Puts the tray state in place, shows the main window when it should, keeps
// the single-instance record and starts the show-request watcher.
void setup_app(AppShell& shell, SingleInstance instance);

}  // namespace savrun::shell
