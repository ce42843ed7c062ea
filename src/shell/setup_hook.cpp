#include "shell/setup_hook.h"

#include "platform/window.h"
#include "shell/run_events.h"
#include "shell/shutdown.h"
#include "shell/startup.h"
#include "shell/tray_state.h"

namespace savrun::shell {

namespace {

// The tray icon is not built yet.
bool build_tray_icon(AppShell&) { return false; }

}  // namespace

bool should_show_main_window(bool autostart, bool restarted, bool tray_icon_exists) {
    return !(autostart && !restarted && tray_icon_exists);
}

void setup_app(AppShell& shell, SingleInstance instance) {
    auto tray_state = std::make_shared<TrayState>();
    shell.states().manage(tray_state);
    if (build_tray_icon(shell)) tray_state->icon_exists = true;

    const auto& app = shell.handle();
    if (auto* main = shell.window("main")) {
        main->on_close_requested([app = std::weak_ptr(app)] {
            if (auto handle = app.lock()) on_close_requested(handle, "main");
        });
        if (should_show_main_window(launched_by_autostart(), instance.restarted, tray_state->icon_exists))
            main->show_and_focus();
    }

    auto slot = std::make_shared<InstanceSlot>();
    slot->install(std::move(instance));
    shell.states().manage(slot);
    auto machine = shell.states().shared<Shutdown>();
    auto allows_show = [machine] { return !machine || machine->allows_show(); };
    start_show_request_watcher(slot, allows_show, [app = std::weak_ptr(app), allows_show] {
        if (auto handle = app.lock()) handle->show_main_window(allows_show);
    });
}

}  // namespace savrun::shell
