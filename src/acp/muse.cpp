#include "acp/muse.h"

#include "core/data_dir.h"

namespace savrun::acp {

Result<std::filesystem::path> muse_install_dir() {
    auto data = core::data_dir();
    if (!data) return std::unexpected(base::AppError("ACP_DATA_DIR_MISSING", "No hay carpeta de datos disponible"));
    return *data / "acp-agentes" / "muse" / std::string(kMuseVersion);
}

}  // namespace savrun::acp
