#include "agents/run_env.h"

#include <mutex>
#include <shared_mutex>

#include "core/agent_secrets.h"
#include "core/env_names.h"
#include "core/profiles.h"

namespace savrun::agents {

namespace {

constexpr std::string_view kMcpSecretPrefix = "SAVRUN_MCP_";

}  // namespace

Result<void> prepare_run_env(core::Command& command,
                             const std::vector<std::pair<std::string, std::string>>* mcp_env,
                             const core::Identity& identity) {
    if (mcp_env) {
        for (const auto& [name, value] : *mcp_env) {
            const bool own_slot = name.size() >= kMcpSecretPrefix.size() && name.starts_with(kMcpSecretPrefix);
            if (own_slot || !core::is_reserved_env_name(name)) command.env(name, value);
        }
    }
    // After the MCP variables, so no provider key can come from there.
    for (auto name : kProviderKeyVariables) command.env_remove(name);
    for (const auto& [name, folder] : TRY(core::profile_agent_env(identity))) command.env(name, folder.string());
    return {};
}

Result<std::optional<std::pair<std::string, std::string>>> agent_api_key_env(const core::Identity& identity,
                                                                             core::AgentKind kind) {
    std::shared_lock lock(core::current_account_lock());
    if (!core::identity_matches_locked(identity)) return std::unexpected(core::identity_changed_error());
    auto stored = TRY(core::read_agent_api_key(identity, kind));
    if (!stored) return std::nullopt;
    return std::make_pair(std::move(stored->variable), std::move(stored->key));
}

}  // namespace savrun::agents
