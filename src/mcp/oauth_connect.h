// Connecting a remote MCP server that asks for OAuth: the whole
// authorization-code flow with PKCE for the signed-in account. The
// authorization server is discovered and a new client registered there,
// the user's browser is sent to the authorization page, its answer caught
// on the loopback receiver, the code exchanged for tokens, and the result
// stored as the server's connection, unless a newer connection or a
// disconnection of the same server began meanwhile.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/identity.h"
#include "core/task_runtime.h"
#include "mcp/oauth_cancel.h"
#include "mcp/oauth_discovery.h"
#include "mcp/oauth_state.h"

namespace savrun::mcp {

// Hands an address to the user's browser.
using UrlOpener = std::function<Result<void>(const std::string& url)>;

struct OAuthConnectTools {
    OAuthSlots& slots;
    // Cleared when the connection starts listening; raised by
    // `mcp_oauth_cancel`. Lives as long as the process.
    OAuthCancel& cancel;
    // Runs the wait for the browser as a blocking job.
    core::TaskRuntime& runtime;
    // None: the desktop's opener.
    UrlOpener opener;
};

// The command: {"connected": true, "expiresAt", "renewable", "scope"} for the
// stored connection, or the first failure (MCP_INVALID_SERVER_NAME before
// anything is asked of the network, MCP_OAUTH_BROWSER_FAILED, the
// receiver's, discovery's, registration's and token request's own, and
// MCP_OAUTH_CONNECTION_CHANGED when another connection took over).
Result<nlohmann::ordered_json> mcp_oauth_connect(OAuthConnectTools tools, const std::string& server,
                                                 const std::string& url, const std::vector<std::string>& scopes,
                                                 const std::optional<core::Identity>& identity);

}  // namespace savrun::mcp
