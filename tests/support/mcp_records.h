// MCP server records for tests: a name, a transport, and the command line
// (stdio) or the address (http, sse).
#pragma once

#include <string>

#include "mcp/mcp_server.h"

namespace savrun::testing {

inline mcp::McpServer mcp_server(std::string name, std::string transport, std::string where = "") {
    mcp::McpServer s{std::move(name), std::move(transport), "", "", {}, false, "", {}};
    (s.transport == "stdio" ? s.command : s.url) = std::move(where);
    return s;
}

}  // namespace savrun::testing
