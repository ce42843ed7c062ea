// The parts of voz/models.h that only the meetings' code and its tests use.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/identity.h"
#include "voz/engine/model_catalogue.h"
#include "voz/models.h"

namespace savrun::voz {

inline constexpr std::string_view kModelProgressEvent = "juntas-descarga";

// "modelos-voz" in the scoped data folder; "No se encontró la carpeta de
// datos de Savrun" (no code) without one.
Result<std::filesystem::path> voice_models_dir();

// The same for a given catalogue (the command passes the built-in one).
Result<nlohmann::ordered_json> download_voice_models(Juntas& juntas, const std::optional<core::Identity>& identity,
                                                     const ModelCatalogue& catalogue);

}  // namespace savrun::voz
