// Finding an outside tool of the code map ("graphify", "graphify-mcp",
// "uv") on this machine.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace savrun::graph {

// The program named `name` (a bare name): along the refreshed PATH, then in
// ".local/bin" of the home folder, then in the "bin" folder of the data
// folder's tools, where the code map's own installation puts it. The first
// executable regular file wins (links followed); none when absent.
std::optional<std::filesystem::path> find_tool_executable(std::string_view name);

}  // namespace savrun::graph
