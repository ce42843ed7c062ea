// Quitting while work runs: a quit request while agent runs are registered or
// being prepared, or while a meeting records, first asks the user.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app_handle.h"
#include "shell/shutdown.h"

namespace savrun::agents {
class Runs;
}
namespace savrun::juntas {
class Juntas;
}

namespace savrun::shell {

inline constexpr std::string_view kQuitQuestionTitle = "¿Salir de Savrun?";
inline constexpr std::string_view kQuitStopLabel = "Salir y detener";
inline constexpr std::string_view kQuitCancelLabel = "Cancelar";

// What the question says stops; only for busy counts (some run or a
// recording meeting).
std::string busy_quit_text(std::uint64_t busy_runs, bool meeting_recording);

// The runs registered plus those being prepared, of every account, and
// whether the current meeting records (an import does not count). Taken
// once, when the request arrives.
QuitRequested busy_snapshot(agents::Runs* runs, juntas::Juntas* juntas);

// Only the button labelled exactly "Salir y detener" stops.
bool answer_stops(const std::optional<std::string>& label);

// The quit request of the tray's "Salir", the application menu and the main
// window's close button without a tray. Returns at once.
void request_quit(const std::shared_ptr<AppHandle>& app);
// Shows the question; the answer arrives later through `on_quit_answer`.
void ask_quit(const std::shared_ptr<AppHandle>& app, std::uint64_t busy_runs, bool meeting_recording);
void on_quit_answer(const std::shared_ptr<AppHandle>& app, const std::optional<std::string>& label);

}  // namespace savrun::shell
