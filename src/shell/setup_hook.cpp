#include "shell/setup_hook.h"

#include "platform/window.h"
#include "shell/startup.h"

namespace savrun::shell {

namespace {

// The tray icon is not built yet.
bool build_tray_icon(AppShell&) { return false; }

// The record moves to the show-request watcher once that exists; until then
// nothing asks this process to show itself.
void keep_single_instance(SingleInstance) {}

}  // namespace

bool should_show_main_window(bool autostart, bool restarted, bool tray_icon_exists) {
    return !(autostart && !restarted && tray_icon_exists);
}

void setup_app(AppShell& shell, SingleInstance instance) {
    const bool tray = build_tray_icon(shell);
    if (auto* main = shell.window("main")) {
        main->on_close_requested([&shell] { on_main_window_close_requested(shell); });
        if (should_show_main_window(launched_by_autostart(), instance.restarted, tray)) main->show_and_focus();
    }
    keep_single_instance(std::move(instance));
}

void on_main_window_close_requested(AppShell&) {
    // The quit confirmation and the orderly stop take over this request once
    // they exist; nothing runs yet that would need stopping.
    platform::request_exit(0);
}

}  // namespace savrun::shell
