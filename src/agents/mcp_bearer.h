// The bearer of an MCP connector, made current before a run hands the
// server to its agent. Called from plain threads and blocking jobs.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "core/identity.h"
#include "mcp/mcp.h"

namespace savrun::agents {

// Makes a connector's stored sign-in usable for the account.
using McpBearerCheck = std::function<Result<void>(const core::Identity&, std::string_view)>;

// Succeeds when the server's stored "Authorization" value may be used as it
// is; the caller reads that value itself (this never hands out a token).
// IDENTITY_CHANGED when `identity` is not the current account. A server
// with a stored OAuth connection has its token refreshed first when it is
// about to expire; one without needs nothing more.
Result<void> mcp_bearer_blocking(mcp::OAuthSlots& slots, const core::Identity& identity, std::string_view server);

// mcp_bearer_blocking on the shell's registered slots.
McpBearerCheck mcp_bearer_check(std::shared_ptr<mcp::OAuthSlots> slots);

// Where no bearer was handed over: the account check alone.
Result<void> mcp_account_check(const core::Identity& identity, std::string_view server);

}  // namespace savrun::agents
