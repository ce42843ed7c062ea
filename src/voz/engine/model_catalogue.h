// The voice models the engine loads: the catalogue of their files, their
// places under the models folder, and which of them are missing. The
// application downloads them (voz/models.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace savrun::voz {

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

// The file's place under the models folder.
std::filesystem::path model_file_path(const std::filesystem::path& dir, const ModelFile& file);

// The used rows, in catalogue order, whose file is not a regular file of
// exactly the catalogue's size (absent, unreadable, a link or a folder).
std::vector<const ModelFile*> missing_voice_models(const std::filesystem::path& dir,
                                                   const ModelCatalogue& catalogue = voice_model_catalogue());

}  // namespace savrun::voz
