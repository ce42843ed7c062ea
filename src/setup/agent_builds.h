// Agents installed from a build the application downloads: where the builds
// live and when an install counts as complete (its ".completo" marker).
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "core/provider_spec.h"
#include "base/error.h"

namespace savrun::setup {

namespace fs = std::filesystem;

// `folder`/`exe` when the folder's ".completo" and the program both exist as
// regular files (links followed; folders do not count); none otherwise.
std::optional<fs::path> installed_exe(const fs::path& folder, std::string_view exe);

// The installed program of an agent installed from a build: none for an npm
// agent, without a build for this platform, without a data folder, or while
// the install is incomplete.
std::optional<fs::path> acp_agent_exe(const core::ProviderSpec& spec);

// True when the agent is installed from a build and that build's program is
// not there as a completed install; false for agents started through npm.
bool acp_agent_build_missing(const core::ProviderSpec& spec);

}  // namespace savrun::setup
