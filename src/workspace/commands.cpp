#include "workspace/commands.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/data_dir.h"

namespace savrun::workspace {

Result<nlohmann::ordered_json> chat_dir(const std::optional<core::Identity>& identity) {
    const auto account = TRY(core::require_identity(identity));
    const auto& user = account.user_id;
    const bool plain = std::all_of(user.begin(), user.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
    if (!plain) return std::unexpected(base::AppError("WORKSPACE_ACCOUNT_INVALID", "Cuenta no válida"));
    auto anchor = core::env_file_path();
    if (!anchor || anchor->parent_path().empty())
        return std::unexpected(
            base::AppError("WORKSPACE_DATA_DIR_MISSING", "No se encontró la carpeta de datos de Savrun"));
    const auto folder = anchor->parent_path() / "chats" / user;
    if (auto ec = core::create_private_dir(folder))
        return std::unexpected(
            base::AppError::plain(fmt::format("No se pudo preparar la carpeta de chats: {}", base::io_error_text(ec))));
    return nlohmann::ordered_json(folder.string());
}

}  // namespace savrun::workspace
