// The parts of a server's checks (mcp/server_checks.h) that only the MCP code
// and its tests use.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/server_checks.h"

namespace savrun::mcp {

// The words of a command line, as resolve_mcp_command splits it.
std::vector<std::string> split_command_words(std::string_view command_line);

}  // namespace savrun::mcp
