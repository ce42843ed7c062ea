#include "setup/agent_install.h"
#include "setup/agent_install_internal.h"

#include <array>

#include <fmt/format.h>

#include "acp/acp.h"
#include "core/build_unpack.h"
#include "core/data_dir.h"
#include "platform/small_file.h"
#include "setup/agent_builds.h"
#include "setup/agent_builds_internal.h"

namespace savrun::setup {

namespace {

using base::AppError;

constexpr std::string_view kGithubHost = "github.com";

constexpr std::string_view kMuseName = "Muse Code";

// No cancel check is given.
AppError download_error(const core::DownloadError& error, std::string_view name) {
    return core::download_failure(
        error, {.failed = AppError("ACP_DOWNLOAD_FAILED", fmt::format("No se pudo descargar {}: {}", name, error.text))
                              .param("agente", name)
                              .param("motivo", error.text),
                .host = AppError("ACP_DOWNLOAD_HOST", "La descarga no vino del sitio oficial"),
                .status = AppError("ACP_DOWNLOAD_STATUS", fmt::format("El sitio respondió {} al descargar {}",
                                                                      base::http_status_text(error.status), name))
                              .param("agente", name)
                              .param_http_status(error.status),
                .cut = "ACP_DOWNLOAD_CUT",
                .too_big = "ACP_DOWNLOAD_TOO_BIG",
                .incomplete = "ACP_DOWNLOAD_INCOMPLETE",
                .checksum = "ACP_DOWNLOAD_CHECKSUM"});
}

// Everything between the working names' clean-up and the swap; the caller
// removes the working names whatever happens here.
Result<void> download_and_place(std::string_view name, const fs::path& folder, const fs::path& download,
                                const fs::path& staging, std::string_view version, const core::AgentBuild& build,
                                const core::DownloadProgress& progress,
                                const platform::HttpClientSettings& transport) {
    core::BuildDownload wanted{std::string(build.url), allowed_download_hosts(build.host), build.size,
                               std::string(build.sha256)};
    TRY(core::download_build(wanted, download, transport, progress), [&](auto&& e) { return download_error(e, name); });
    progress(2, build.size, build.size);
    TRY(core::unpack_build(download, staging, build.exe, build.archive));
    const std::string marker = fmt::format("{}\n{}\n", version, build.sha256);
    if (auto written = platform::replace_file_contents(staging / ".completo", marker))
        return std::unexpected(AppError::plain(base::io_error_text(written)));
    // Only an incomplete earlier install can be there: a complete one answered first.
    return core::place_unpacked(staging, folder, "ACP_INSTALL_FINISH_FAILED");
}

}  // namespace

void InstallLines::operator()(int phase, std::uint64_t done, std::uint64_t total) {
    const std::uint64_t percentage = total == 0 ? 0 : done * 100 / total;
    const std::int64_t key = std::int64_t{phase} * 1000 + static_cast<std::int64_t>(percentage / 10);
    if (last_key_.exchange(key) == key) return;
    std::string text;
    switch (phase) {
        case 0:
            text = fmt::format("Descargando {}… {} %", name_, percentage);
            break;
        case 1:
            text = "Verificando la descarga…";
            break;
        case 2:
            text = texts_ == Texts::muse ? "Instalando…" : "Extrayendo…";
            break;
        default:
            text = "Listo";
            break;
    }
    sink_.line(text);
}

std::vector<std::string> allowed_download_hosts(std::string_view host) {
    std::vector<std::string> hosts{std::string(host)};
    if (host == kGithubHost) hosts.insert(hosts.end(), core::kGithubReleaseHosts.begin(), core::kGithubReleaseHosts.end());
    return hosts;
}

Result<fs::path> install_agent_build(std::string_view name, const fs::path& folder, std::string_view version,
                                     const core::AgentBuild& build, const core::DownloadProgress& progress,
                                     const platform::HttpClientSettings& transport) {
    if (auto present = installed_exe(folder, build.exe)) return *present;
    // Nothing unchecked is ever downloaded and run.
    if (!core::build_verifiable(build.sha256, build.host)) return std::unexpected(core::build_unavailable(name));
    const fs::path parent = folder.parent_path();
    if (parent.empty() || parent == folder) return std::unexpected(AppError("ACP_PATH_INVALID", "Ruta inválida"));
    if (auto error = core::create_private_dir(parent))
        return std::unexpected(AppError("ACP_INSTALL_DIR_FAILED",
                                        "No se pudo preparar la carpeta de instalación: " + base::io_error_text(error))
                                   .set_reason_from_io(error));
    const fs::path download = parent / (std::string(version) + ".archivo.parte");
    const fs::path staging = parent / (std::string(version) + ".nuevo");
    std::error_code ignored;
    // Leftovers of an interrupted attempt.
    fs::remove(download, ignored);
    fs::remove_all(staging, ignored);

    auto placed = download_and_place(name, folder, download, staging, version, build, progress, transport);
    fs::remove(download, ignored);
    if (!placed) {
        fs::remove_all(staging, ignored);
        return std::unexpected(std::move(placed.error()));
    }
    progress(3, build.size, build.size);
    if (auto present = installed_exe(folder, build.exe)) return *present;
    return std::unexpected(AppError("ACP_INSTALL_INCOMPLETE", "El agente no quedó completo tras instalarlo"));
}

Result<fs::path> install_acp_agent(const core::ProviderSpec& spec, const core::DownloadProgress& progress,
                                   const platform::HttpClientSettings& transport) {
    if (spec.npm_package())
        return std::unexpected(AppError("ACP_NO_INSTALL", std::string(spec.display_name) +
                                                              " se ejecuta con npx: solo necesita Node.js instalado")
                                   .param("agente", spec.display_name));
    const auto* build = platform_build(spec);
    if (!build) return std::unexpected(core::build_unavailable(spec.display_name));
    if (auto present = acp_agent_exe(spec)) return *present;
    const auto folder = TRY(acp_agent_dir(spec));
    return install_agent_build(spec.display_name, folder, spec.build_launch()->version, *build, progress, transport);
}

const core::AgentBuild* muse_platform_build() { return platform_build_of(core::AgentKind::Muse, acp::muse_builds()); }

Result<fs::path> install_muse(const core::AgentBuild* build, const core::DownloadProgress& progress,
                              const platform::HttpClientSettings& transport) {
    const auto folder = TRY(acp::muse_install_dir());
    if (auto present = installed_exe(folder, acp::kMuseExe)) return *present;
    if (!build) return std::unexpected(core::build_unavailable(kMuseName));
    return install_agent_build(kMuseName, folder, acp::kMuseVersion, *build, progress, transport);
}

void report_install_outcome(const Result<fs::path>& outcome, InstallSink& sink) {
    // A coded error's message alone; a plain one is its whole text.
    if (!outcome) sink.line(outcome.error().message());
    sink.done(outcome.has_value());
}

}  // namespace savrun::setup
