// Switching Antigravity between its own program and its ACP server.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/identity.h"

namespace savrun::acp {

// {"available", "enabled", "installed", "signedIn", "version", "downloadBytes"}.
Result<nlohmann::ordered_json> agy_acp_status(const std::optional<core::Identity>& identity);
// null. Writes or removes the machine-wide flag file "agy-acp/activo".
Result<nlohmann::ordered_json> agy_acp_set_enabled(bool enabled, const std::optional<core::Identity>& identity);

}  // namespace savrun::acp
