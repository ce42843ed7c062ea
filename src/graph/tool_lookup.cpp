#include "graph/tool_lookup.h"

#include <vector>

#include "core/data_dir.h"
#include "core/refreshed_path.h"
#include "platform/paths.h"
#include "platform/folders.h"

namespace savrun::graph {

std::optional<std::filesystem::path> find_tool_executable(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    if (auto found = core::find_in_path(name)) return found;
    std::vector<std::filesystem::path> folders;
    if (auto home = platform::home_dir()) folders.push_back(*home / ".local" / "bin");
    if (auto tools = core::tools_bin_dir()) folders.push_back(*tools);
    for (const auto& folder : folders) {
        auto candidate = folder / name;
        if (platform::is_executable_file(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace savrun::graph
