// Finding the program to start for an agent.
#pragma once

#include <filesystem>
#include <optional>

#include "core/agent_kind.h"

namespace savrun::setup {

// The agent's program along the refreshed PATH or where its own installer
// puts it; for an agent started from an npm package, npx. Everything missing
// or unreadable means not found; this never fails.
std::optional<std::filesystem::path> find_agent_cli(core::AgentKind kind);

}  // namespace savrun::setup
