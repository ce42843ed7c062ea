// What other subsystems may use of the MCP servers: a server as the user
// configured it with its checks, secrets and command, and the flag that
// stops an OAuth connection.
#pragma once

#include "mcp/mcp_server.h"
#include "mcp/oauth_cancel.h"
#include "mcp/server_checks.h"
