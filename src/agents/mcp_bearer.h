// The bearer of an MCP connector, made current before a run hands the
// server to its agent. Called from plain threads and blocking jobs.
#pragma once

#include <string_view>

#include "base/error.h"
#include "core/identity.h"

namespace savrun::agents {

// Succeeds when the server's stored "Authorization" value may be used as it
// is; the caller reads that value itself (this never hands out a token).
// IDENTITY_CHANGED when `identity` is not the current account. A server
// without a stored OAuth connection needs nothing more; none has one until
// the connectors store OAuth state, whose refresh then joins here.
Result<void> mcp_bearer_blocking(const core::Identity& identity, std::string_view server);

}  // namespace savrun::agents
