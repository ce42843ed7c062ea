#include "usage/agy_profile.h"

#include <filesystem>

#include "acp/acp.h"

namespace savrun::usage {

Result<void> delete_agy_profile(std::string_view user_id) {
    auto folder = TRY(acp::agy_acp_profile_dir(user_id));
    // The account's cached quota outcome goes with the folder once the quota
    // reader keeps one.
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
