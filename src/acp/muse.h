// Muse Code's install folder, at the version this program pins.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "base/error.h"
#include "core/provider_spec.h"

namespace savrun::acp {

inline constexpr std::string_view kMuseVersion = "1.4.11-R6667.1";
// The program inside its install folder.
inline constexpr std::string_view kMuseExe = "muse";

// <data folder>/acp-agentes/muse/<version>; it need not exist. Without a
// data folder: ACP_DATA_DIR_MISSING.
Result<std::filesystem::path> muse_install_dir();

// The published builds, one plain program per platform. None is published
// for Linux; the vendor's download host and digests are not recorded yet, so
// no row is ever downloaded.
std::span<const core::AgentBuild> muse_builds();

}  // namespace savrun::acp
