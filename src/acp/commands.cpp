#include "acp/commands.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "acp/agy_acp.h"
#include "auth/auth_caches.h"
#include "core/agy_owner.h"
#include "core/atomic_write.h"
#include "core/data_dir.h"

namespace savrun::acp {

namespace {

constexpr std::uint64_t kServerDownloadBytes = 124'509'787;

}  // namespace

TextResult<nlohmann::ordered_json> agy_acp_status(const std::optional<core::Identity>& identity) {
    const auto account = SAVRUN_TRY(core::require_identity(identity));
    const bool enabled = agy_acp_enabled();
    const bool installed = acp_server_ready(kAgyServerBuild).has_value();
    const bool signed_in = agy_acp_token_present(account.user_id);
    const bool installed_now = acp_server_ready(kAgyServerBuild).has_value();
    nlohmann::ordered_json status;
    status["available"] = true;
    status["enabled"] = enabled;
    status["installed"] = installed;
    status["signedIn"] = signed_in;
    status["version"] = kAgyServerBuild.version;
    status["downloadBytes"] = installed_now ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(kServerDownloadBytes);
    return status;
}

TextResult<nlohmann::ordered_json> agy_acp_set_enabled(bool enabled, const std::optional<core::Identity>& identity) {
    SAVRUN_TRY(core::require_identity(identity));
    const auto flag = SAVRUN_TRY(agy_acp_dir()) / "activo";
    if (enabled) {
        const auto parent = flag.parent_path();
        if (parent.empty()) return std::unexpected(base::AppError::from_text("AGY_ACP_PATH_INVALID", "Ruta inválida"));
        if (auto ec = core::create_private_dir(parent)) return std::unexpected(base::io_error_text(ec));
        if (auto written = core::write_atomic(flag, "1\n"); !written) {
            // The system's text alone, as the other failures of this command.
            const auto& details = written.error().params();
            auto detail = std::find_if(details.begin(), details.end(), [](const auto& d) { return d.first == "detalle"; });
            return std::unexpected(detail != details.end() ? detail->second : written.error().message());
        }
    } else if (::unlink(flag.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(base::io_error_text(errno));
    }
    // The next sign-in status of Antigravity is probed afresh, and its work
    // begun before the switch refuses its results.
    auth::forget_agent_auth(core::AgentKind::Antigravity);
    core::raise_agy_owner_generation();
    return nlohmann::ordered_json(nullptr);
}

}  // namespace savrun::acp
