// The tokens of an MCP server connected with OAuth: one request to the
// token endpoint for both grants (the code exchange and the refresh), the
// answer folded into the stored state, the state saved beside its
// "Authorization" value, and the bearer that refreshes a token about to
// expire before the connector is used.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/identity.h"
#include "mcp/oauth_state.h"

namespace savrun::mcp {

// Brings the server's stored OAuth connection up to date for `account`
// (nothing for a server without one). Succeeds when the server's
// "Authorization" entry may be used; callers read it themselves. One
// refresh at a time per account and server: a use that finds one under way
// waits for its end, then reads the state again. Blocks; no lock is held
// during the token request.
Result<void> mcp_oauth_bearer(OAuthSlots& slots, const core::Identity& account, std::string_view server);

}  // namespace savrun::mcp
