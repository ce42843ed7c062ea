// What other subsystems may use of the MCP servers: a server as the user
// configured it with its checks, secrets and command, the flag that stops
// an OAuth connection, the stored OAuth state with its generations, the
// bearer tokens, the HTTP client and the Jira connector's session. The
// OAuth connection (with its discovery, registration and receiver), the
// server test and the Jira call are the MCP rows' own (mcp/commands.h).
#pragma once

#include "mcp/jira_session.h"
#include "mcp/mcp_http.h"
#include "mcp/mcp_server.h"
#include "mcp/oauth_cancel.h"
#include "mcp/oauth_state.h"
#include "mcp/oauth_tokens.h"
#include "mcp/server_checks.h"
