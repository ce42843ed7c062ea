#include "voz/diarizer.h"

namespace savrun::voz {

std::expected<std::unique_ptr<DiarizationEngine>, std::string> load_diarization_engine(
    const std::filesystem::path& folder) {
    static_cast<void>(folder);
    return std::unexpected(std::string("este equipo no tiene el motor de separación de voces"));
}

}  // namespace savrun::voz
