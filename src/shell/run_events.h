// The application events of the window loop, handled on the main thread: the
// main window's close button, the shell's exit requests and the final exit,
// and the tray's and application's menu items.
#pragma once

#include <memory>
#include <string_view>

#include "shell/app_handle.h"

namespace savrun::shell {

// A close request never closes a window. For "main": hidden to the tray when
// the tray icon exists, otherwise a quit request; other windows are left
// alone.
void on_close_requested(const std::shared_ptr<AppHandle>& app, std::string_view window_label);

// The shell was asked to end its loop with `code`; true holds the exit back.
// Every exit that is not a restart is held back and replaced by the orderly
// stop, which exits with 0 by itself; a restart leaves the restart marker and
// stops first.
bool on_exit_requested(const std::shared_ptr<AppHandle>& app, int code);

// The loop is ending: stops now (or waits for the running stop), then
// releases the single-instance lock so that a new instance can start at once.
void on_exit(const std::shared_ptr<AppHandle>& app);

// "savrun-salir" and "savrun-salir-app" quit; "savrun-abrir" shows the main
// window while the shutdown allows it; other ids are ignored.
void on_menu_event(const std::shared_ptr<AppHandle>& app, std::string_view id);

}  // namespace savrun::shell
