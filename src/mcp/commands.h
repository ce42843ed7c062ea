// MCP secret commands of the front end.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/command_row.h"
#include "core/identity.h"
#include "mcp/oauth_cancel.h"
#include "mcp/oauth_state.h"

namespace savrun::mcp {

// null. Removes each key's secret from the server's namespace; every key is
// tried, and the first failure of the store is the answer.
Result<nlohmann::ordered_json> mcp_secrets_delete(const std::string& server, const std::vector<std::string>& keys,
                                                  const std::optional<core::Identity>& identity);

// null, always. Asks a running OAuth connection of an MCP server to stop
// waiting for the browser; with none running the request waits for the next
// connection, which clears it when it starts.
Result<nlohmann::ordered_json> mcp_oauth_cancel(OAuthCancel& cancel);

// A server's stored OAuth connection, and its removal.
Result<nlohmann::ordered_json> mcp_oauth_status(const std::string& server, const std::optional<core::Identity>& identity);
Result<nlohmann::ordered_json> mcp_oauth_disconnect(OAuthSlots& slots, const std::string& server,
                                                    const std::optional<core::Identity>& identity);

// The rows of this subsystem's commands, for the shell's table.
core::rows::CommandRows command_rows(const core::rows::StateRegistry& states);

}  // namespace savrun::mcp
