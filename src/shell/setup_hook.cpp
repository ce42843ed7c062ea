#include "shell/setup_hook.h"

#include "core/stderr_line.h"
#include "platform/tray.h"
#include "platform/window.h"
#include "shell/run_events.h"
#include "shell/shutdown.h"
#include "shell/startup.h"
#include "shell/tray_icon_pixels.h"
#include "shell/tray_state.h"

namespace savrun::shell {

namespace {

// The icon with "Abrir Savrun" and "Salir"; without a tray host on the
// session bus there is none, and the reason goes to standard error.
bool build_tray_icon(AppShell& shell, const SingleInstance& instance) {
    Result<void> built = std::unexpected(base::AppError::plain("no hay bandeja del sistema"));
    if (platform::tray_host_available()) {
        platform::TraySpec spec{
            .id = "savrun",
            .tooltip = "Savrun",
            .rgba = kTrayIconRgba,
            .size = kTrayIconSize,
            // Beside the instance's lock, in the data folder's private folder.
            .picture_file = instance.instance_dir.empty()
                                ? std::filesystem::path()
                                : instance.instance_dir / (instance.instance_name + "-bandeja.png"),
            .menu = {{"savrun-abrir", "Abrir Savrun"}, {"", ""}, {"savrun-salir", "Salir"}},
            .activation_item = "savrun-abrir",
        };
        built = platform::create_tray_icon(spec, [app = std::weak_ptr(shell.handle())](std::string_view id) {
            if (auto handle = app.lock()) on_menu_event(handle, id);
        });
    }
    if (!built) core::write_stderr_line("No se pudo crear el ícono de Savrun: " + built.error().message());
    return built.has_value();
}

}  // namespace

bool should_show_main_window(bool autostart, bool restarted, bool tray_icon_exists) {
    return !(autostart && !restarted && tray_icon_exists);
}

void setup_app(AppShell& shell, SingleInstance instance) {
    auto tray_state = std::make_shared<TrayState>();
    shell.states().manage(tray_state);
    if (build_tray_icon(shell, instance)) tray_state->icon_exists = true;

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
