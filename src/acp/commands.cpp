#include "acp/commands.h"

#include "acp/agy_acp.h"
#include "acp/agy_acp_internal.h"
#include "auth/auth.h"
#include "core/agy_owner.h"
#include "core/atomic_write.h"
#include "core/command_call.h"
#include "core/data_dir.h"
#include "platform/file_removal.h"

namespace savrun::acp {

Result<nlohmann::ordered_json> agy_acp_status_for(const std::optional<AgyServerBuild>& build,
                                              const std::optional<core::Identity>& identity) {
    const auto account = TRY(core::require_identity(identity));
    nlohmann::ordered_json status;
    status["available"] = build.has_value();
    status["enabled"] = agy_acp_enabled();
    status["installed"] = acp_server_ready(build).has_value();
    status["signedIn"] = agy_acp_token_present(account.user_id);
    status["version"] = kAgyServerVersion;
    // The build is looked at afresh: an installation may have ended meanwhile.
    // Without a build for this system there is nothing to download.
    status["downloadBytes"] = !build || acp_server_ready(build) ? nlohmann::ordered_json(nullptr)
                                                                : nlohmann::ordered_json(build->download_size);
    return status;
}

Result<nlohmann::ordered_json> agy_acp_status(const std::optional<core::Identity>& identity) {
    return agy_acp_status_for(platform_agy_server_build(), identity);
}

Result<nlohmann::ordered_json> agy_acp_set_enabled_for(const std::optional<AgyServerBuild>& build, bool enabled,
                                                   const std::optional<core::Identity>& identity) {
    TRY(core::require_identity(identity));
    // Without a build the route could never start; switching it off stays
    // possible.
    if (enabled && !build) return std::unexpected(agy_acp_platform_unsupported());
    const auto flag = TRY(agy_acp_dir()) / "activo";
    if (enabled) {
        const auto parent = flag.parent_path();
        if (parent.empty()) return std::unexpected(base::AppError("AGY_ACP_PATH_INVALID", "Ruta inválida"));
        if (auto ec = core::create_private_dir(parent))
            return std::unexpected(base::AppError::plain(base::io_error_text(ec)));
        // The system's text alone, as the other failures of this command.
        TRY(core::write_atomic(flag, "1\n"), [&](auto&& e) { return base::AppError::plain(write_failure_text(e)); });
    } else if (auto ec = platform::remove_file(flag); ec && ec != std::errc::no_such_file_or_directory) {
        return std::unexpected(base::AppError::plain(base::io_error_text(ec)));
    }
    // The next sign-in status of Antigravity is probed afresh, and its work
    // begun before the switch refuses its results.
    auth::forget_agent_auth(core::AgentKind::Antigravity);
    core::raise_agy_owner_generation();
    return nlohmann::ordered_json(nullptr);
}

Result<nlohmann::ordered_json> agy_acp_set_enabled(bool enabled, const std::optional<core::Identity>& identity) {
    return agy_acp_set_enabled_for(platform_agy_server_build(), enabled, identity);
}

core::rows::CommandRows command_rows(const core::rows::StateRegistry&) {
    using namespace core::rows;
    return {
        {"agy_acp_status", kInDispatcher, {identity_opt()}, call(agy_acp_status)},
        {"agy_acp_set_enabled", kInDispatcher, {boolean("enabled"), identity_opt()}, call(agy_acp_set_enabled)},
    };
}

}  // namespace savrun::acp
