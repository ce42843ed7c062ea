#include "core/profiles.h"

#include <algorithm>

#include "core/child_env.h"
#include "core/data_dir.h"

namespace savrun::core {

namespace {

base::AppError profile_error(std::string_view code, std::string_view message) {
    return base::AppError(std::string(code), std::string(message)).param("motivo", message);
}

// The account's folder under the account scope, after the guard.
Result<std::filesystem::path> account_profiles_dir(const Identity& identity) {
    TRY(require_identity(identity));
    if (!is_uuid_text(identity.user_id))
        return std::unexpected(profile_error("PROFILE_INVALID_ID", "Identidad de perfil inválida"));
    return identity.user_id;
}

Result<std::filesystem::path> scope() {
    auto dir = scoped_data_dir();
    if (!dir) return std::unexpected(profile_error("PROFILE_STORAGE_UNAVAILABLE", "No hay almacenamiento de perfiles"));
    return *dir;
}

}  // namespace

bool is_profile_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c == '-' || (c >= 'a' && c <= 'z'); });
}

Result<std::filesystem::path> profile_dir(const Identity& identity, std::string_view name) {
    auto account = TRY(account_profiles_dir(identity));
    if (!is_profile_name(name))
        return std::unexpected(profile_error("PROFILE_INVALID_ID", "Nombre de perfil inválido"));
    auto root = TRY(scope());
    return root / "perfiles" / account / std::string(name);
}

Result<std::vector<std::pair<std::string, std::filesystem::path>>> profile_agent_env(const Identity& identity) {
    auto account = TRY(account_profiles_dir(identity));
    auto root = TRY(scope());
    const auto base = root / "perfiles" / account;
    std::vector<std::pair<std::string, std::filesystem::path>> out{
        {"CLAUDE_CONFIG_DIR", base / "claude"},
        {"CODEX_HOME", base / "codex"},
    };
    for (const auto& [name, dir] : out) {
        if (auto err = create_private_dir(dir)) {
            auto text = base::io_error_text(err);
            return std::unexpected(base::AppError("PROFILE_STORAGE_UNAVAILABLE", text)
                                       .param("motivo", text)
                                       .param("detalle", text));
        }
    }
    return out;
}

Result<Command> muse_profile_env(const std::filesystem::path& program, const Identity& identity) {
    TRY(require_identity(identity));
    auto dir = TRY(profile_dir(identity, "muse"));
    if (auto err = create_private_dir(dir)) {
        auto text = base::io_error_text(err);
        return std::unexpected(base::AppError("ACP_HOME_FAILED", "No se pudo preparar la carpeta de Muse Code: " + text)
                                   .param("agente", "Muse Code")
                                   .param("motivo", text));
    }
    Command command(program);
    apply_child_env(command);
    command.current_dir(dir);
    command.env("HOME", dir.string()).env("USERPROFILE", dir.string()).env("MUSE_NO_AUTO_UPDATE", "1");
    return command;
}

}  // namespace savrun::core
