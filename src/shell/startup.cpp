#include "shell/startup.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "core/data_dir.h"
#include "core/identity.h"
#include "core/stderr_line.h"
#include "platform/memory.h"
#include "platform/process_info.h"
#include "platform/process_tree.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "shell/app_config.h"
#include "shell/app_shell.h"
#include "shell/run_events.h"
#include "shell/setup_hook.h"
#include "shell/single_instance.h"
#include "shell/window_page.h"

namespace savrun::shell {

using core::write_stderr_line;

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

}  // namespace

bool launched_by_autostart(std::span<const std::string> args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--autostart") return true;
    }
    return false;
}

bool launched_by_autostart() {
    auto args = platform::own_command_line();
    return launched_by_autostart(args);
}

int report_startup_failure(std::string_view text, bool show_dialog) {
    write_stderr_line(fmt::format("No se pudo comprobar si Savrun ya corre: {}", text));
    if (show_dialog && platform::open_desktop()) {
        platform::show_error_message_box(
            "Savrun no pudo arrancar",
            fmt::format("No se pudo comprobar que Savrun no esté abierto ya: {}. Revisa los permisos de la carpeta "
                        "de datos de Savrun y vuelve a abrirlo.",
                        text));
    }
    return 1;
}

int run_app() {
    const bool autostart = launched_by_autostart();
    const auto started = std::chrono::system_clock::now();
    register_start_up_hooks();
    // An agent's flood passes through large buffers; freed, they go back.
    platform::keep_large_blocks_apart();

    // The data folder; the process cannot run without it. It holds account
    // data, so it is private to the user even when it existed before.
    auto data = core::data_dir();
    if (!data) return report_startup_failure("no hay carpeta de datos", !autostart);
    if (auto ready = core::prepare_data_dir(*data); !ready)
        return report_startup_failure(ready.error().into_string(), !autostart);

    // One instance per user.
    auto claim = claim_single_instance(*data, autostart);
    if (!claim) return report_startup_failure(claim.error().into_string(), !autostart);
    if (!*claim) return 0;
    SingleInstance instance = std::move(**claim);
    prepare_primary_instance(instance);
    core::remove_stale_temporaries(*data, started);

    // Descendants that leave their process group stay our children, so a
    // tree kill can still find them.
    if (auto ec = platform::become_child_subreaper())
        write_stderr_line(fmt::format("No se pudo adoptar a los procesos huérfanos: {}", base::io_error_text(ec)));

    // Where the program was started from: an installed update replaces the
    // folder, and the restart starts the new file there.
    const auto started_from = platform::own_executable_path();

    ShellBuilder builder;
    register_plugins(builder);
    // The hook runs once and takes the record, lock file and all.
    builder.setup_hook = [instance = std::make_shared<SingleInstance>(std::move(instance))](AppShell& shell) {
        setup_app(shell, std::move(*instance));
    };
    prepare_command_side(builder);

    std::optional<Result<AppConfig>> context;
    if (auto ec = platform::run_on_thread_and_join(kContextStackBytes, [&context] { context = build_context(); })) {
        write_stderr_line(fmt::format("No se pudo crear el hilo de arranque: {}", base::io_error_text(ec)));
        return 1;
    }
    if (!*context) {
        write_stderr_line(
            fmt::format("No se pudo preparar la configuración de Savrun: {}", context->error().into_string()));
        return 101;
    }
    const AppConfig& config = **context;

    if (!platform::open_desktop()) {
        write_stderr_line("No se pudo abrir la ventana de Savrun: no hay pantalla disponible");
        return 1;
    }
    AppShell shell(std::move(builder.states));
    shell.add_window(platform::create_hidden_window(config.main_window.spec));
    attach_main_page(shell, config);
    builder.setup_hook(shell);

    const auto app = shell.handle();
    if (auto* reach = shell.states().get<AppReach>()) reach->set(app);
    platform::set_exit_request_handler([app](int code) { return on_exit_requested(app, code); });
    platform::request_exit_on_terminate_signal();
    const int code = platform::run_main_loop();
    // Stops what is left and releases the single-instance lock.
    on_exit(app);

    // A restart starts the program afresh; it finds the restart marker.
    if (code == platform::kRestartExitCode) {
        auto ec = started_from ? platform::restart_executable(*started_from, platform::own_command_line())
                               : platform::restart_own_executable(platform::own_command_line());
        write_stderr_line(fmt::format("No se pudo volver a abrir Savrun: {}", base::io_error_text(ec)));
        return 1;
    }
    return code;
}

}  // namespace savrun::shell
