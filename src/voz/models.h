// The voice models: the catalogue of their files, which of them are
// missing, and their download with resume and progress.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/identity.h"
#include "platform/http.h"

namespace savrun::voz {

class Juntas;

// One file of the models. Only groups 0 (recognition and voice activity)
// and 1 (speaker separation) are used on this platform.
struct ModelFile {
    std::string_view url;     // HTTPS; empty while the publisher's address is not known
    std::string_view ruta;    // relative to the models folder, "/" between folders
    std::string_view sha256;  // 64 lower-case hex digits; empty while not known
    std::uint64_t bytes = 0;
    std::uint8_t grupo = 0;
};

struct ModelCatalogue {
    std::span<const ModelFile> files;
    // Hosts a download may be redirected to besides those of the addresses.
    std::span<const std::string_view> redirect_hosts;
};

// The catalogue built into the application.
const ModelCatalogue& voice_model_catalogue();

// The sum of the sizes of the required files.
inline constexpr std::uint64_t kVoiceModelsTotalBytes = 703'815'382;

inline constexpr std::string_view kModelProgressEvent = "juntas-descarga";

// "modelos-voz" in the scoped data folder; "No se encontró la carpeta de
// datos de Savrun" (no code) without one.
Result<std::filesystem::path> voice_models_dir();

// The file's place under the models folder.
std::filesystem::path model_file_path(const std::filesystem::path& dir, const ModelFile& file);

// The used rows, in catalogue order, whose file is not a regular file of
// exactly the catalogue's size (absent, unreadable, a link or a folder).
std::vector<const ModelFile*> missing_voice_models(const std::filesystem::path& dir,
                                                   const ModelCatalogue& catalogue = voice_model_catalogue());

// {"listos", "archivosFaltantes", "bytesFaltantes", "bytesTotales",
// "descargando"}, in this order.
Result<nlohmann::ordered_json> juntas_modelos_estado(Juntas& juntas, const std::optional<core::Identity>& identity);

// Downloads the missing files one after the other, each checked by size
// and SHA-256 before it takes its name; answers null. One download at a
// time (JUNTAS_DOWNLOAD_RUNNING).
Result<nlohmann::ordered_json> juntas_modelos_descargar(Juntas& juntas,
                                                        const std::optional<core::Identity>& identity);

// The same for a given catalogue (the command passes the built-in one).
Result<nlohmann::ordered_json> download_voice_models(Juntas& juntas, const std::optional<core::Identity>& identity,
                                                     const ModelCatalogue& catalogue);

}  // namespace savrun::voz
