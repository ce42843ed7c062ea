// What other subsystems may use of the MCP servers: a server as the user
// configured it with its checks, secrets and command, the flag that stops
// an OAuth connection, the stored OAuth state with its generations, the
// OAuth connection and its bearer tokens, the server test over stdio, HTTP
// and server-sent events, and the Jira connector. The OAuth discovery,
// registration and receiver are the connection's own.
#pragma once

#include "mcp/jira_call.h"
#include "mcp/jira_session.h"
#include "mcp/mcp_http.h"
#include "mcp/mcp_server.h"
#include "mcp/oauth_cancel.h"
#include "mcp/oauth_connect.h"
#include "mcp/oauth_state.h"
#include "mcp/oauth_tokens.h"
#include "mcp/server_checks.h"
#include "mcp/server_probe.h"
