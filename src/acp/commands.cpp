#include "acp/commands.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>

#include "core/atomic_write.h"
#include "core/data_dir.h"
#include "core/text.h"

namespace savrun::acp {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kServerVersion = "1.3.0";
constexpr std::uint64_t kServerDownloadBytes = 124'509'787;
constexpr std::string_view kServerProgram = "agy_acp_server.exe";
constexpr std::uintmax_t kServerProgramBytes = 81'437'336;
constexpr std::string_view kHarnessProgram = "localharness_external.exe";
constexpr std::uintmax_t kHarnessProgramBytes = 145'548'952;
constexpr std::uintmax_t kTokenMinBytes = 17;

// Antigravity's ACP folder in the data folder.
TextResult<fs::path> agy_acp_folder() {
    auto data = core::data_dir();
    if (!data)
        return std::unexpected(
            core::AppError::from_text("AGY_ACP_DATA_DIR_MISSING", "No hay carpeta de datos disponible"));
    return *data / "agy-acp";
}

bool is_regular_file_following_links(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool is_regular_file_of_size(const fs::path& path, std::uintmax_t size) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    const auto actual = fs::file_size(path, ec);
    return !ec && actual == size;
}

bool agy_acp_enabled() {
    auto folder = agy_acp_folder();
    return folder && is_regular_file_following_links(*folder / "activo");
}

bool acp_server_ready() {
    auto folder = agy_acp_folder();
    if (!folder) return false;
    const auto build = *folder / "servidor" / std::string(kServerVersion);
    return is_regular_file_of_size(build / kServerProgram, kServerProgramBytes) &&
           is_regular_file_of_size(build / kHarnessProgram, kHarnessProgramBytes) &&
           is_regular_file_following_links(build / ".completo");
}

bool agy_acp_token_present(const std::string& user_id) {
    if (!core::is_uuid_text(user_id)) return false;
    auto folder = agy_acp_folder();
    if (!folder) return false;
    std::string profile = user_id;
    for (auto& c : profile)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    const auto token = *folder / "perfiles" / profile / "antigravity-acp" / "acp_token.json";
    std::error_code ec;
    if (!fs::is_regular_file(token, ec)) return false;
    const auto size = fs::file_size(token, ec);
    return !ec && size >= kTokenMinBytes;
}

}  // namespace

TextResult<nlohmann::ordered_json> agy_acp_status(const std::optional<core::Identity>& identity) {
    const auto account = SAVRUN_TRY(core::require_identity(identity));
    const bool enabled = agy_acp_enabled();
    const bool installed = acp_server_ready();
    const bool signed_in = agy_acp_token_present(account.user_id);
    const bool installed_now = acp_server_ready();
    nlohmann::ordered_json status;
    status["available"] = true;
    status["enabled"] = enabled;
    status["installed"] = installed;
    status["signedIn"] = signed_in;
    status["version"] = kServerVersion;
    status["downloadBytes"] = installed_now ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(kServerDownloadBytes);
    return status;
}

TextResult<nlohmann::ordered_json> agy_acp_set_enabled(bool enabled, const std::optional<core::Identity>& identity) {
    SAVRUN_TRY(core::require_identity(identity));
    const auto flag = SAVRUN_TRY(agy_acp_folder()) / "activo";
    if (enabled) {
        const auto parent = flag.parent_path();
        if (parent.empty()) return std::unexpected(core::AppError::from_text("AGY_ACP_PATH_INVALID", "Ruta inválida"));
        if (auto ec = core::create_private_dir(parent)) return std::unexpected(core::io_error_text(ec));
        if (auto written = core::write_atomic(flag, "1\n"); !written) {
            // The system's text alone, as the other failures of this command.
            const auto& details = written.error().details;
            auto detail = std::find_if(details.begin(), details.end(), [](const auto& d) { return d.first == "detalle"; });
            return std::unexpected(detail != details.end() ? detail->second : written.error().message);
        }
    } else if (::unlink(flag.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(core::io_error_text(errno));
    }
    // Still to come with the sign-in state: forget Antigravity's cached
    // sign-in status and raise the owner generation here, so that work begun
    // before the switch refuses its results.
    return nlohmann::ordered_json(nullptr);
}

}  // namespace savrun::acp
