#include "shell/quit.h"

#include <mutex>

#include <fmt/format.h>

#include "agents/runs.h"
#include "core/stderr_line.h"
#include "shell/orderly_stop.h"
#include "voz/juntas.h"

namespace savrun::shell {

std::string busy_quit_text(std::uint64_t busy_runs, bool meeting_recording) {
    if (busy_runs == 0) return "Hay una junta grabando; salir la detiene.";
    if (busy_runs == 1) {
        return meeting_recording ? "Hay una ejecución en curso y una junta grabando; salir las detiene."
                                 : "Hay una ejecución en curso; salir la detiene.";
    }
    return meeting_recording
               ? fmt::format("Hay {} ejecuciones en curso y una junta grabando; salir las detiene.", busy_runs)
               : fmt::format("Hay {} ejecuciones en curso; salir las detiene.", busy_runs);
}

QuitRequested busy_snapshot(agents::Runs* runs, juntas::Juntas* juntas) {
    QuitRequested snapshot;
    if (runs) {
        std::lock_guard registered(runs->registered.lock);
        std::lock_guard preparing(runs->preparing.lock);
        snapshot.busy_runs = runs->registered.table.size() + runs->preparing.table.size();
    }
    if (juntas) {
        std::lock_guard lock(juntas->lock);
        snapshot.meeting_recording = juntas->session && juntas->session->recording;
    }
    return snapshot;
}

bool answer_stops(const std::optional<std::string>& label) { return label && *label == kQuitStopLabel; }

void request_quit(const std::shared_ptr<AppHandle>& app) {
    auto* machine = app->states().get<Shutdown>();
    if (!machine) return;
    auto busy = busy_snapshot(app->states().get<agents::Runs>(), app->states().get<juntas::Juntas>());
    run_shutdown_action(app, machine->on_event(busy).action);
}

void ask_quit(const std::shared_ptr<AppHandle>& app, std::uint64_t busy_runs, bool meeting_recording) {
    platform::Question question{std::string(kQuitQuestionTitle), busy_quit_text(busy_runs, meeting_recording),
                                std::string(kQuitStopLabel), std::string(kQuitCancelLabel)};
    bool handed = app->ask_question(std::move(question), [app](std::optional<std::string> label) {
        on_quit_answer(app, label);
    });
    if (handed) return;
    // Without the question nobody would ever answer, and every later quit
    // request would be ignored: behave as if it had been cancelled.
    core::write_stderr_line("No se pudo mostrar la pregunta de salida: la ventana ya no atiende");
    on_quit_answer(app, std::nullopt);
}

void on_quit_answer(const std::shared_ptr<AppHandle>& app, const std::optional<std::string>& label) {
    auto* machine = app->states().get<Shutdown>();
    if (!machine) return;
    run_shutdown_action(app, machine->on_event(Answered{answer_stops(label)}).action);
}

}  // namespace savrun::shell
