#include "agents/mcp_bearer.h"

#include "core/account_hold.h"
#include "mcp/mcp.h"

namespace savrun::agents {

Result<void> mcp_bearer_blocking(mcp::OAuthSlots& slots, const core::Identity& identity, std::string_view server) {
    return mcp::mcp_oauth_bearer(slots, identity, server);
}

McpBearerCheck mcp_bearer_check(std::shared_ptr<mcp::OAuthSlots> slots) {
    return [slots = std::move(slots)](const core::Identity& identity, std::string_view server) {
        return mcp_bearer_blocking(*slots, identity, server);
    };
}

Result<void> mcp_account_check(const core::Identity& identity, std::string_view /*server*/) {
    TRY(core::AccountHold::acquire(identity));
    return {};
}

}  // namespace savrun::agents
