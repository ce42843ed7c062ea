#include "acp/agy_acp.h"

#include <cctype>

#include "core/data_dir.h"
#include "core/identity.h"

namespace savrun::acp {

namespace {

bool is_regular_file_of_size(const fs::path& file, std::uint64_t size) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec) || ec) return false;
    auto actual = fs::file_size(file, ec);
    return !ec && actual == size;
}

}  // namespace

Result<fs::path> agy_acp_dir() {
    auto data = core::data_dir();
    if (!data) return std::unexpected(base::AppError("AGY_ACP_DATA_DIR_MISSING", "No hay carpeta de datos disponible"));
    return *data / "agy-acp";
}

Result<fs::path> agy_acp_profile_dir(std::string_view user_id) {
    if (!core::is_uuid_text(user_id))
        return std::unexpected(
            base::AppError("AGY_ACP_PROFILE_IDENTITY_INVALID", "Identidad inválida para el perfil de Antigravity"));
    auto dir = TRY(agy_acp_dir());
    std::string folder;
    for (char c : user_id) folder += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return dir / "perfiles" / folder;
}

Result<fs::path> agy_acp_server_dir(std::string_view version) {
    auto dir = TRY(agy_acp_dir());
    return dir / "servidor" / std::string(version);
}

bool agy_acp_enabled() {
    auto dir = agy_acp_dir();
    if (!dir) return false;
    std::error_code ec;
    auto status = fs::symlink_status(*dir / "activo", ec);
    return !ec && status.type() == fs::file_type::regular;
}

std::optional<fs::path> acp_server_ready(const AgyServerBuild& build) {
    auto dir = agy_acp_server_dir(build.version);
    if (!dir) return std::nullopt;
    auto server = *dir / std::string(build.server_exe);
    if (!is_regular_file_of_size(server, build.server_size)) return std::nullopt;
    if (!is_regular_file_of_size(*dir / std::string(build.harness_exe), build.harness_size)) return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(*dir / ".completo", ec)) return std::nullopt;
    return server;
}

bool agy_acp_token_present(std::string_view user_id) {
    auto profile = agy_acp_profile_dir(user_id);
    if (!profile) return false;
    auto token = *profile / "antigravity-acp" / "acp_token.json";
    std::error_code ec;
    if (!fs::is_regular_file(token, ec) || ec) return false;
    auto size = fs::file_size(token, ec);
    return !ec && size > 16;
}

}  // namespace savrun::acp
