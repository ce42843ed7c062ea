#include "usage/agy_profile.h"

#include <filesystem>

#include "acp/acp.h"

namespace savrun::usage {

Result<void> delete_agy_profile(AgyQuotaCache& quota_cache, std::string_view user_id) {
    auto folder = TRY(acp::agy_acp_profile_dir(user_id));
    quota_cache.forget(std::string(user_id));
    // remove_all never follows a link: a link in the folder goes, not what
    // it points to.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        const std::string reason = base::io_error_text(ec);
        return std::unexpected(base::AppError("AGY_ACP_PROFILE_DELETE_FAILED",
                                              "No se pudo borrar el perfil de Antigravity de esta cuenta: " + reason)
                                   .param("motivo", reason));
    }
    return {};
}

}  // namespace savrun::usage
