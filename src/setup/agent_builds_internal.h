// The parts of setup/agent_builds.h that only the setup code and its tests use.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "setup/agent_builds.h"

namespace savrun::setup {

// The build this platform uses.
inline constexpr std::string_view kBuildOs = "linux";
inline constexpr std::string_view kBuildArch = "x86_64";

// <data folder>/acp-agentes/<id>/<version> of an agent installed from a
// build; ACP_DATA_DIR_MISSING without a data folder.
Result<fs::path> acp_agent_dir(const core::ProviderSpec& spec);

// The first build for this system and architecture, if the agent has one
// (a row given through the seam below comes first).
const core::AgentBuild* platform_build(const core::ProviderSpec& spec);

// The first build of `builds` for this system and architecture, or the row
// given for `agent` through the seam below.
const core::AgentBuild* platform_build_of(core::AgentKind agent, std::span<const core::AgentBuild> builds);

// Test seam: the published tables have no Linux rows, so tests give one
// (pointing at a loopback server or a prepared folder) for Mistral Vibe,
// OpenCode or Muse Code; none takes it back. The row's texts must outlive
// its use.
void set_platform_build_row(core::AgentKind agent, std::optional<core::AgentBuild> row);

}  // namespace savrun::setup
