// The audio that meetings leave in their folders: how much of it this
// account keeps, and its deletion (or a meeting's whole folder), never
// touching the meeting that is running now.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/identity.h"

namespace savrun::voz {

class Juntas;

// {"bytes", "sesiones"}: the audio kept by the caller's meetings.
Result<nlohmann::ordered_json> juntas_audio_uso(Juntas& juntas, const std::optional<core::Identity>& identity);

// Deletes the audio of one meeting (`sesion`) or of all but the running one,
// or with `completa` one meeting's whole folder; {"bytes", "fallidos"}.
Result<nlohmann::ordered_json> juntas_audio_borrar(Juntas& juntas, const std::optional<core::Identity>& identity,
                                                   const std::optional<std::string>& sesion,
                                                   std::optional<bool> completa);

}  // namespace savrun::voz
