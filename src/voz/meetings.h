// The meeting commands: start a meeting's voice engine, ask it to stop,
// cancel it; and the threads that relay its output to the pages as
// "juntas-evento".
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/identity.h"

namespace savrun::voz {

class Juntas;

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

}  // namespace savrun::voz
