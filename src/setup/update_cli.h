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

inline constexpr std::uint64_t kCliUpdateSeconds = 600;
inline constexpr std::uint64_t kCliVersionSeconds = 30;

struct UpdateLimits {
    std::uint64_t update_seconds = kCliUpdateSeconds;
    std::uint64_t version_seconds = kCliVersionSeconds;
};

// {before, after}: each the program's version line, or none.
struct UpdateResult {
    std::optional<std::string> before;
    std::optional<std::string> after;

    // {"before", "after"} in this order, null for a missing version.
    nlohmann::ordered_json to_json() const;
};

// The command: the refusals first (nothing run), then the update, then the
// account (and for Antigravity its owner) checked again before answering.
Result<nlohmann::ordered_json> update_cli(core::AgentKind agent, const std::optional<core::Identity>& identity);
Result<nlohmann::ordered_json> update_cli_with(const UpdateLimits& limits, core::AgentKind agent,
                                               const std::optional<core::Identity>& identity);

}  // namespace savrun::setup
