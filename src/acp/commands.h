// Switching Antigravity between its own program and its ACP server.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "acp/agy_acp.h"
#include "base/error.h"
#include "core/command_row.h"
#include "core/identity.h"

namespace savrun::acp {

// {"available", "enabled", "installed", "signedIn", "version", "downloadBytes"}
// for this system's build.
Result<nlohmann::ordered_json> agy_acp_status(const std::optional<core::Identity>& identity);
// null. Writes or removes the machine-wide flag file "agy-acp/activo";
// switching on refuses with ACP_PLATFORM_UNSUPPORTED where there is no build.
Result<nlohmann::ordered_json> agy_acp_set_enabled(bool enabled, const std::optional<core::Identity>& identity);

// The same for a given build (or none).
Result<nlohmann::ordered_json> agy_acp_status_for(const std::optional<AgyServerBuild>& build,
                                              const std::optional<core::Identity>& identity);
Result<nlohmann::ordered_json> agy_acp_set_enabled_for(const std::optional<AgyServerBuild>& build, bool enabled,
                                                   const std::optional<core::Identity>& identity);

// The rows of this subsystem's commands, for the shell's table.
core::rows::CommandRows command_rows(const core::rows::StateRegistry& states);

}  // namespace savrun::acp
