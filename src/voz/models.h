// The voice models' download with resume and progress, into the folder
// the engine reads them from (the catalogue: voz/engine/model_catalogue.h).
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/identity.h"

namespace savrun::voz {

class Juntas;

// {"listos", "archivosFaltantes", "bytesFaltantes", "bytesTotales",
// "descargando"}, in this order.
Result<nlohmann::ordered_json> juntas_modelos_estado(Juntas& juntas, const std::optional<core::Identity>& identity);

// Downloads the missing files one after the other, each checked by size
// and SHA-256 before it takes its name; answers null. One download at a
// time (JUNTAS_DOWNLOAD_RUNNING).
Result<nlohmann::ordered_json> juntas_modelos_descargar(Juntas& juntas,
                                                        const std::optional<core::Identity>& identity);

}  // namespace savrun::voz
