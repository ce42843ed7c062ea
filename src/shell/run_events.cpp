#include "shell/run_events.h"

#include "platform/window.h"
#include "shell/orderly_stop.h"
#include "shell/quit.h"
#include "shell/shutdown.h"
#include "shell/single_instance.h"
#include "shell/tray_state.h"

namespace savrun::shell {

namespace {

// Hands `event` to the shutdown state and carries out its answer; whether the
// shell's exit is to be held back.
bool deliver(const std::shared_ptr<AppHandle>& app, const ShutdownEvent& event) {
    auto* machine = app->states().get<Shutdown>();
    if (!machine) return false;
    auto decision = machine->on_event(event);
    run_shutdown_action(app, decision.action);
    return decision.hold_exit;
}

}  // namespace

void on_close_requested(const std::shared_ptr<AppHandle>& app, std::string_view window_label) {
    if (window_label != "main") return;
    auto* tray = app->states().get<TrayState>();
    if (tray && tray->icon_exists.load()) {
        app->hide_main_window();
        return;
    }
    request_quit(app);
}

bool on_exit_requested(const std::shared_ptr<AppHandle>& app, int code) {
    const bool restart = code == platform::kRestartExitCode;
    if (auto* slot = app->states().get<InstanceSlot>(); slot && restart) slot->write_restart_marker();
    return deliver(app, ExitRequested{restart});
}

void on_exit(const std::shared_ptr<AppHandle>& app) {
    deliver(app, Exiting{});
    // Dropping the record closes the lock file.
    if (auto* slot = app->states().get<InstanceSlot>()) slot->take();
}

void on_menu_event(const std::shared_ptr<AppHandle>& app, std::string_view id) {
    if (id == "savrun-salir" || id == "savrun-salir-app") {
        request_quit(app);
    } else if (id == "savrun-abrir") {
        auto* machine = app->states().get<Shutdown>();
        if (machine && machine->allows_show()) {
            app->show_main_window([machine] { return machine->allows_show(); });
        }
    }
}

}  // namespace savrun::shell
