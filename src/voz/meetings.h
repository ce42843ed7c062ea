// The meeting commands: start a meeting's voice engine, ask it to stop,
// cancel it; and the threads that relay its output to the pages as
// "juntas-evento".
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/identity.h"

namespace savrun::voz {

class Juntas;

inline constexpr std::string_view kMeetingEvent = "juntas-evento";
// The longest wait for the engine to take an order line.
inline constexpr auto kOrderWriteLimit = std::chrono::seconds(5);

// Starts the engine for modo "grabar" or "importar" (with `archivo`) and
// answers {"id": session id, "carpeta": meeting folder}.
Result<nlohmann::ordered_json> juntas_iniciar(Juntas& juntas, const std::optional<core::Identity>& identity,
                                              const std::string& modo, const std::optional<std::string>& archivo,
                                              std::optional<bool> guardar_audio);
// Asks the caller's active meeting to finish; answers null.
Result<nlohmann::ordered_json> juntas_detener(Juntas& juntas, const std::optional<core::Identity>& identity,
                                              const std::string& sesion);
// Ends the caller's active meeting at once, its engine killed; answers null.
Result<nlohmann::ordered_json> juntas_cancelar(Juntas& juntas, const std::optional<core::Identity>& identity,
                                               const std::string& sesion);

// "<seconds since 1970>-<8 lower-case hex digits>".
std::string new_session_id();

}  // namespace savrun::voz
