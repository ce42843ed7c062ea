// Whether npx can start an adapter agent's pinned package version: that
// exact version is already in npx's cache, or the registry npm uses has it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/identity.h"
#include "core/provider_spec.h"

namespace savrun::setup {

// Nothing when npx can start the pinned version; otherwise
// SETUP_NPX_VERSION_UNAVAILABLE "<agent> <versión> no está disponible: <npm's
// reason in Spanish>" with the params "agente", "version" and "motivo".
// Asks the registry (`npm view <package>@<version> version --json`, no
// retries, 20 seconds at most) only when the cache does not hold it.
Result<void> npx_package_available(const core::ProviderSpec& spec, const core::Identity& identity);

}  // namespace savrun::setup
