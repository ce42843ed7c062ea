// MCP_OAUTH_CANCEL: the flag that stops an MCP server's OAuth connection
// while it waits for the browser. The connection clears it when it starts;
// `mcp_oauth_cancel` raises it. A process-wide atomic, no lock.
#pragma once

namespace savrun::mcp {

void raise_mcp_oauth_cancel();
void clear_mcp_oauth_cancel();
bool mcp_oauth_cancel_requested();

}  // namespace savrun::mcp
