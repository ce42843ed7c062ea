#include "shell/commands.h"

#include <filesystem>
#include <system_error>

namespace savrun::shell {

TextResult<nlohmann::ordered_json> paths_exist(const std::vector<std::string>& paths) {
    auto kept = nlohmann::ordered_json::array();
    for (const auto& path : paths) {
        // The system would read a path only up to a NUL byte.
        if (path.find('\0') != std::string::npos) continue;
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec)) kept.push_back(path);
    }
    return kept;
}

}  // namespace savrun::shell
