/*
 * Supplies the fixed table of the agent's builds and the folder where its pinned version is
 * installed, below the program's data folder.
 */
#include "acp/muse.h"

#include <array>

#include "core/data_dir.h"

namespace savrun::acp {

namespace {

constexpr std::array<core::AgentBuild, 3> kMuseBuilds = {{
    {"windows", "x86_64", "muse.exe", {}, 493'931'256, {}, {}, core::ArchiveKind::Exe},
    {"macos", "aarch64", "muse", {}, 386'542'736, {}, {}, core::ArchiveKind::Exe},
    {"macos", "x86_64", "muse", {}, 405'061'600, {}, {}, core::ArchiveKind::Exe},
}};

}  // namespace

// The span views a constant with static storage, so it stays valid for the whole run.
std::span<const core::AgentBuild> muse_builds() { return kMuseBuilds; }

Result<std::filesystem::path> muse_install_dir() {
    auto data = core::data_dir();
    if (!data) return std::unexpected(base::AppError("ACP_DATA_DIR_MISSING", "No hay carpeta de datos disponible"));
    return *data / "acp-agentes" / "muse" / std::string(kMuseVersion);
}

}  // namespace savrun::acp
