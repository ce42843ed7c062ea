#include "shell/commands.h"

#include <filesystem>
#include <system_error>

#include "shell/app_handle.h"
#include "shell/orderly_stop.h"

namespace savrun::shell {

Result<nlohmann::ordered_json> paths_exist(const std::vector<std::string>& paths) {
    auto kept = nlohmann::ordered_json::array();
    for (const auto& path : paths) {
        // The system would read a path only up to a NUL byte.
        if (path.find('\0') != std::string::npos) continue;
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec)) kept.push_back(path);
    }
    return kept;
}

Result<nlohmann::ordered_json> stop_for_update(const AppReach* reach) {
    auto app = reach ? reach->get() : nullptr;
    if (!app) return std::unexpected(base::AppError::plain("Command exit_stop_for_update is not available here"));
    exit_stop_for_update(app);
    return nlohmann::ordered_json(nullptr);
}

}  // namespace savrun::shell
