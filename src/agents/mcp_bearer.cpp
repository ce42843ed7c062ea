#include "agents/mcp_bearer.h"

#include <mutex>
#include <shared_mutex>

namespace savrun::agents {

Result<void> mcp_bearer_blocking(const core::Identity& identity, std::string_view /*server*/) {
    std::shared_lock lock(core::current_account_lock());
    if (!core::identity_matches_locked(identity))
        return std::unexpected(base::AppError("IDENTITY_CHANGED", "La cuenta cambió; operación invalidada"));
    return {};
}

}  // namespace savrun::agents
