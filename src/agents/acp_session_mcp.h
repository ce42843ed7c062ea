// The MCP servers an ACP session offers its agent: the run's servers that
// can be handed over (valid names, a usable sign-in, their secrets), then
// the code map's server, with the connectors the permission handler
// judges tool calls by. Built here, where the MCP records and the code map
// are reachable; the session runner only receives the lists.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acp/acp.h"
#include "agents/mcp_bearer.h"
#include "base/error.h"
#include "core/identity.h"
#include "mcp/mcp.h"

namespace savrun::agents {

struct SessionMcpList {
    std::vector<acp::McpLaunchEntry> entries;
    std::vector<acp::SessionConnector> connectors;
};

// `bearer`: none checks the account alone. Never fails: a server that cannot be handed over is left out, and only an
// expired sign-in tells the run, with the warn step "<nombre> no se dio al
// agente: su sesión venció; vuelve a conectarlo".
SessionMcpList build_session_mcp_servers(const std::vector<mcp::McpServer>& servers,
                                         const std::optional<std::string>& code_map, const core::Identity& identity,
                                         const acp::StepSink& step_sink, const McpBearerCheck& bearer = {});

}  // namespace savrun::agents
