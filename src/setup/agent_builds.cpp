#include "setup/agent_builds.h"
#include "setup/agent_builds_internal.h"

#include <map>
#include <string>

#include "base/guarded.h"
#include "core/data_dir.h"

namespace savrun::setup {

namespace {

// Rows given by tests; a leaf lock, held only to look up or replace a row.
base::Guarded<std::map<core::AgentKind, core::AgentBuild>>& given_rows() {
    static base::Guarded<std::map<core::AgentKind, core::AgentBuild>> rows;
    return rows;
}

}  // namespace

void set_platform_build_row(core::AgentKind agent, std::optional<core::AgentBuild> row) {
    given_rows().with_lock([&](auto& rows) {
        if (row) rows.insert_or_assign(agent, *row);
        else rows.erase(agent);
    });
}

const core::AgentBuild* platform_build_of(core::AgentKind agent, std::span<const core::AgentBuild> builds) {
    // A given row stays in the map until taken back, so the pointer lives
    // as long as the test that gave it wants it used.
    const auto* given = given_rows().with_lock([&](auto& rows) -> const core::AgentBuild* {
        auto it = rows.find(agent);
        return it == rows.end() ? nullptr : &it->second;
    });
    if (given) return given;
    for (const auto& build : builds) {
        if (build.os == kBuildOs && build.arch == kBuildArch) return &build;
    }
    return nullptr;
}

std::optional<fs::path> installed_exe(const fs::path& folder, std::string_view exe) {
    std::error_code ec;
    if (!fs::is_regular_file(folder / ".completo", ec)) return std::nullopt;
    auto program = folder / std::string(exe);
    if (!fs::is_regular_file(program, ec)) return std::nullopt;
    return program;
}

Result<fs::path> acp_agent_dir(const core::ProviderSpec& spec) {
    auto data = core::data_dir();
    if (!data) return std::unexpected(base::AppError("ACP_DATA_DIR_MISSING", "No hay carpeta de datos disponible"));
    std::string_view version = spec.build_launch() ? spec.build_launch()->version : spec.npm_package()->version;
    return *data / "acp-agentes" / std::string(spec.id) / std::string(version);
}

const core::AgentBuild* platform_build(const core::ProviderSpec& spec) {
    const auto* launch = spec.build_launch();
    if (!launch) return nullptr;
    return platform_build_of(spec.kind, launch->builds);
}

std::optional<fs::path> acp_agent_exe(const core::ProviderSpec& spec) {
    const auto* build = platform_build(spec);
    if (!build) return std::nullopt;
    auto dir = acp_agent_dir(spec);
    if (!dir) return std::nullopt;
    return installed_exe(*dir, build->exe);
}

bool acp_agent_build_missing(const core::ProviderSpec& spec) {
    return spec.build_launch() != nullptr && !acp_agent_exe(spec);
}

}  // namespace savrun::setup
