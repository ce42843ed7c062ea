/*
 * Derives the Antigravity server's folders from the data folder, judges from the disk alone
 * whether the route is on, the server complete and an account signed in, and builds the command
 * that starts the server. Paths all grow from agy_acp_dir, so a missing data folder fails there
 * and reaches the callers as an error, a false or an empty result. acp_server_ready is the gate:
 * agy_acp_command asks it before it touches the profile, so nothing is prepared for a server that
 * is not installed.
 */
#include "acp/agy_acp.h"

#include <cctype>

#include "acp/agy_acp_internal.h"
#include "core/atomic_write.h"
#include "core/child_env.h"
#include "core/build_download.h"
#include "core/data_dir.h"
#include "core/identity.h"
#include "platform/process_info.h"
#include "platform/small_file.h"

namespace savrun::acp {

namespace {

// Only the type and the length are compared; the contents are not read. A file that cannot be
// examined counts as a mismatch.
bool is_regular_file_of_size(const fs::path& file, std::uint64_t size) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec) || ec) return false;
    auto actual = fs::file_size(file, ec);
    return !ec && actual == size;
}

// The reason goes in twice: appended to the readable message and as the "motivo" parameter.
base::AppError with_reason(std::string code, std::string_view message, const std::string& reason) {
    return base::AppError(std::move(code), std::string(message) + reason).param("motivo", reason);
}

}  // namespace

std::string write_failure_text(const base::AppError& error) {
    for (const auto& [key, value] : error.params())
        if (key == "detalle") return value;
    return error.message();
}

std::optional<AgyServerBuild> platform_agy_server_build() { return std::nullopt; }

base::AppError agy_acp_platform_unsupported() {
    return core::build_unavailable("Antigravity");
}

Result<fs::path> agy_acp_dir() {
    auto data = core::data_dir();
    if (!data) return std::unexpected(base::AppError("AGY_ACP_DATA_DIR_MISSING", "No hay carpeta de datos disponible"));
    return *data / "agy-acp";
}

Result<fs::path> agy_acp_profile_dir(std::string_view user_id) {
    // The id becomes a folder name, so it is checked before any path is built from it: UUID text
    // has no separator and no "..".
    if (!core::is_uuid_text(user_id))
        return std::unexpected(
            base::AppError("AGY_ACP_PROFILE_IDENTITY_INVALID", "Identidad inválida para el perfil de Antigravity"));
    auto dir = TRY(agy_acp_dir());
    std::string folder;
    // Lower case gives both spellings of one id the same folder. The cast is needed because
    // std::tolower is undefined for negative char values.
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
    // symlink_status looks at the entry itself; fs::is_regular_file would follow a link and accept
    // its target.
    auto status = fs::symlink_status(*dir / "activo", ec);
    return !ec && status.type() == fs::file_type::regular;
}

std::optional<fs::path> acp_server_ready(const AgyServerBuild& build) {
    auto dir = agy_acp_server_dir(build.version);
    if (!dir) return std::nullopt;
    auto server = *dir / build.server_exe;
    if (!is_regular_file_of_size(server, build.server_size)) return std::nullopt;
    if (!is_regular_file_of_size(*dir / build.harness_exe, build.harness_size)) return std::nullopt;
    std::error_code ec;
    // The installation writes this marker after both programs, so right sizes without it mean an
    // unpacking that did not finish.
    if (!fs::is_regular_file(*dir / ".completo", ec)) return std::nullopt;
    return server;
}

std::optional<fs::path> acp_server_ready(const std::optional<AgyServerBuild>& build) {
    if (!build) return std::nullopt;
    return acp_server_ready(*build);
}

bool agy_acp_token_present(std::string_view user_id) {
    auto profile = agy_acp_profile_dir(user_id);
    if (!profile) return false;
    auto token = *profile / "antigravity-acp" / "acp_token.json";
    std::error_code ec;
    if (!fs::is_regular_file(token, ec) || ec) return false;
    auto size = fs::file_size(token, ec);
    // A file of 16 bytes counts as no token and one of 17 counts; what it holds is not examined.
    return !ec && size > 16;
}

fs::path agy_acp_temp_dir() {
    // Other local users share the system's temporary folder: the folder is
    // this user's own, by name and by its mode.
    return core::system_temp_dir() / ("sva-" + std::to_string(platform::own_user_id()));
}

Result<core::Command> agy_acp_command(const std::optional<AgyServerBuild>& build, std::string_view user_id) {
    // An empty build also gives no server here, which is what makes the later uses of build->
    // valid.
    const auto server = acp_server_ready(build);
    if (!server)
        return std::unexpected(base::AppError("AGY_ACP_NOT_INSTALLED", "El servidor de Antigravity no está instalado"));
    const auto build_dir = TRY(agy_acp_server_dir(build->version));
    const auto profile = TRY(agy_acp_profile_dir(user_id));

    const auto settings_dir = profile / "antigravity-acp";
    if (auto ec = core::create_private_dir(settings_dir))
        return std::unexpected(
            with_reason("AGY_ACP_PROFILE_PREPARE_FAILED", "No se pudo preparar el perfil: ", base::io_error_text(ec)));
    const auto settings = settings_dir / "settings.json";
    const auto current = platform::read_small_file(settings, 4096);
    // The file is rewritten only when it cannot be read or differs from the constant, so a
    // hand-made change lasts until the next command is built.
    if (!current || *current != kAgyAcpSettings) {
        TRY(core::write_atomic(settings, kAgyAcpSettings), [&](auto&& e) { return base::AppError::plain(write_failure_text(e)); });
    }

    const auto temp = agy_acp_temp_dir();
    if (auto ec = core::ensure_private_dir(temp))
        return std::unexpected(with_reason("AGY_ACP_TEMP_DIR_FAILED", "No se pudo preparar la carpeta temporal: ",
                                           base::io_error_text(ec)));

    core::Command command(*server);
    // Comes before the variables below, so nothing it does to the environment can undo them.
    core::apply_child_env(command);
    command.env("GEMINI_HOME", profile.string())
        .env("AGY_ACP_FORCE_FILE_STORAGE", "1")
        .env("ANTIGRAVITY_HARNESS_PATH", (build_dir / build->harness_exe).string())
        .env("PYTHONUNBUFFERED", "1")
        .current_dir(profile)
        .env("TEMP", temp.string())
        .env("TMP", temp.string())
        // What programs read on this system.
        .env("TMPDIR", temp.string());
    return command;
}

Result<core::Command> agy_acp_command(std::string_view user_id) {
    return agy_acp_command(platform_agy_server_build(), user_id);
}

}  // namespace savrun::acp
