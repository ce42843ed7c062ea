// Updating an agent's installed program from the window, the version query
// around it, and the isolated profile of the candidate agents.
//
// On this system Claude Code and Codex update with npm into the user's
// prefix, as they were installed; Antigravity runs its own "update". npm
// exits 0 when the package is already current, so any non-zero exit that
// leaves the version unchanged is a failure, for Codex too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/agent_kind.h"
#include "core/identity.h"

namespace savrun::setup {

// The command: the refusals first (nothing run), then the update, then the
// account (and for Antigravity its owner) checked again before answering.
Result<nlohmann::ordered_json> update_cli(core::AgentKind agent, const std::optional<core::Identity>& identity);

}  // namespace savrun::setup
