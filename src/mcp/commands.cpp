#include "mcp/commands.h"

#include <algorithm>

#include "core/account_hold.h"
#include "core/env_names.h"
#include "core/keyring_entry.h"
#include "mcp/oauth_cancel.h"

namespace savrun::mcp {

Result<nlohmann::ordered_json> mcp_secrets_delete(const std::string& server, const std::vector<std::string>& keys,
                                                  const std::optional<core::Identity>& identity) {
    const auto account = TRY(core::require_identity(identity));
    if (!core::is_valid_mcp_server_name(server) || core::is_reserved_mcp_server_name(server) ||
        !std::all_of(keys.begin(), keys.end(), [](const std::string& k) { return core::is_valid_mcp_secret_name(k); }))
        return std::unexpected(base::AppError::plain("Nombre MCP o variable no válido"));
    const auto hold = TRY(core::AccountHold::acquire(account));
    std::optional<base::AppError> first_failure;
    for (const auto& key : keys) {
        auto removed = core::delete_secret_checked(account.user_id, server, key);
        if (!removed && !first_failure) first_failure = std::move(removed).error();
    }
    if (first_failure) return std::unexpected(*first_failure);
    return nlohmann::ordered_json(nullptr);
}

Result<nlohmann::ordered_json> mcp_oauth_cancel(OAuthCancel& cancel) {
    cancel.raise();
    return nlohmann::ordered_json(nullptr);
}

}  // namespace savrun::mcp
