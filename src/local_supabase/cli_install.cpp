#include "local_supabase/cli_install.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "base/text.h"
#include "core/build_download.h"
#include "core/build_unpack.h"
#include "core/tar_reader.h"
#include "local_supabase/command_runner.h"
#include "platform/pinned_fs.h"

#ifndef SAVRUN_SUPABASE_CLI_BASE_URL
#define SAVRUN_SUPABASE_CLI_BASE_URL "https://github.com"
#endif
#ifndef SAVRUN_SUPABASE_CLI_SHA256
// supabase_2.102.0_linux_amd64.tar.gz of github.com/supabase/cli's release v2.102.0.
#define SAVRUN_SUPABASE_CLI_SHA256 "9c0421ba8089ff2ade90654a05441ac04de4a430f852591323319542ec101872"
#endif

namespace savrun::local_supabase {

namespace fs = std::filesystem;
using base::AppError;

namespace {

constexpr std::chrono::seconds kCliDownloadTime{900};
constexpr int kCliRedirectChain = 5;
constexpr std::size_t kCopyBuffer = 8'192;
constexpr std::uint64_t kMebibyte = 1'048'576;

AppError error(std::string_view code, std::string_view message) {
    return AppError(std::string(code), std::string(message));
}

AppError download_error(const core::DownloadError& failure) {
    using core::DownloadFault;
    switch (failure.fault) {
        case DownloadFault::client: return error("LOCAL_SB_DOWNLOAD_PREPARE_FAILED", "No se pudo preparar la descarga");
        case DownloadFault::failed:
        case DownloadFault::host:
            return error("LOCAL_SB_DOWNLOAD_FAILED", "No se pudo descargar la CLI de Supabase (¿hay internet?)");
        case DownloadFault::status:
            return AppError("LOCAL_SB_DOWNLOAD_HTTP_STATUS", fmt::format("La descarga de la CLI respondió {}", failure.status))
                .param("estado", std::to_string(failure.status));
        case DownloadFault::file: return error("LOCAL_SB_DOWNLOAD_SAVE_FAILED", "No se pudo guardar la descarga");
        case DownloadFault::cut:
        case DownloadFault::incomplete: return error("LOCAL_SB_DOWNLOAD_INTERRUPTED", "Se cortó la descarga");
        case DownloadFault::too_big:
            return error("LOCAL_SB_DOWNLOAD_TOO_LARGE", "La descarga es más grande de lo esperado");
        case DownloadFault::checksum: break;
        case DownloadFault::cancelled: return local_sb_cancelled();
    }
    return error("LOCAL_SB_DOWNLOAD_CHECKSUM_MISMATCH",
                 "La descarga no coincide con la suma de verificación esperada; no se instala");
}

bool names_a_file(const fs::path& path) {
    std::error_code ignored;
    return fs::is_regular_file(path, ignored);
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// One taken entry's data into `name` in the staging folder.
Result<void> copy_entry(core::TarReader& reader, const platform::UniqueFd& staging, const std::string& name) {
    auto out = platform::create_exclusive_at(staging, name);
    if (!out) return std::unexpected(error("LOCAL_SB_CLI_SAVE_FAILED", "No se pudo guardar la CLI de Supabase"));
    const auto unpack_failed = [] {
        return std::unexpected(error("LOCAL_SB_CLI_UNPACK_FAILED", "No se pudo descomprimir la CLI de Supabase"));
    };
    if (!platform::set_permissions(*out, 0755)) return unpack_failed();
    char buffer[kCopyBuffer];
    std::uint64_t written = 0;
    while (written < kCliEntryLimit) {
        const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, kCliEntryLimit - written));
        auto got = reader.read(std::span<char>(buffer, room));
        if (!got) return unpack_failed();
        if (*got == 0) break;
        if (!platform::write_all(*out, std::string_view(buffer, *got))) return unpack_failed();
        written += *got;
    }
    return {};
}

}  // namespace

CliRelease supabase_cli_release() {
    return CliRelease{fmt::format("{}/supabase/cli/releases/download/v{}/{}", SAVRUN_SUPABASE_CLI_BASE_URL,
                                  kSupabaseCliVersion, kSupabaseCliArchive),
                      SAVRUN_SUPABASE_CLI_SHA256};
}

std::optional<fs::path> supabase_cli_path(const std::optional<fs::path>& tools_dir) {
    if (!tools_dir || tools_dir->empty()) return std::nullopt;
    return *tools_dir / ("supabase-" + std::string(kSupabaseCliVersion)) / "supabase";
}

bool cli_answers_version(LocalSbPids& pids, const std::optional<fs::path>& tool) {
    if (!tool || !names_a_file(*tool) || !names_a_file(tool->parent_path() / "supabase-go")) return false;
    auto out = run_local_command(pids, LocalCommand(*tool, {"--version"}, std::chrono::seconds(20)));
    return out && out->exit_code == 0 && base::trim_unicode_whitespace(out->stdout_text) == kSupabaseCliVersion;
}

AppError tools_dir_missing_error() { return error("LOCAL_SB_TOOLS_DIR_MISSING", "No hay carpeta de herramientas"); }

Result<void> unpack_cli_archive(const fs::path& archive, std::span<const std::string_view> wanted,
                                const fs::path& staging) {
    const auto corrupt = [] { return std::unexpected(error("LOCAL_SB_DOWNLOAD_CORRUPT", "La descarga está dañada")); };
    auto parent = platform::open_folder_by_path(archive.parent_path().string());
    auto file = parent ? platform::open_for_read_at(*parent, archive.filename().string())
                       : platform::SysResult<platform::UniqueFd>(std::unexpected(parent.error()));
    if (!file) return std::unexpected(error("LOCAL_SB_DOWNLOAD_OPEN_FAILED", "No se pudo abrir la descarga"));
    auto folder = platform::open_folder_by_path(staging.string());
    if (!folder) return std::unexpected(error("LOCAL_SB_CLI_SAVE_FAILED", "No se pudo guardar la CLI de Supabase"));

    core::TarReader reader(std::move(*file));
    std::set<std::string> taken;
    std::size_t entries = 0;
    for (;;) {
        auto entry = reader.next();
        if (!entry) return corrupt();
        if (!*entry) break;
        if (++entries > core::kArchiveMaxEntries) return corrupt();
        const auto& path = (*entry)->path;
        // One plain name, exactly as written: no folder, no "./", no trailing "/".
        const auto components = core::sanitize_entry_path(path);
        if (!components || components->size() != 1 || components->front() != path) continue;
        if (std::find(wanted.begin(), wanted.end(), path) == wanted.end()) continue;
        if ((*entry)->type != '0' || taken.contains(path)) continue;
        TRY(copy_entry(reader, *folder, path));
        taken.insert(path);
    }
    if (taken.size() != wanted.size())
        return std::unexpected(error("LOCAL_SB_DOWNLOAD_NO_BINARIES", "La descarga no trae los ejecutables de Supabase"));
    return {};
}

Result<void> install_supabase_cli(const CliInstall& install) {
    const auto tool = supabase_cli_path(install.tools_dir);
    if (!tool || !tool->has_parent_path())
        return std::unexpected(error("LOCAL_SB_TOOLS_DIR_UNAVAILABLE", "No hay carpeta de herramientas disponible"));
    const auto folder = tool->parent_path();
    std::error_code made;
    fs::create_directories(folder, made);
    if (made || !fs::is_directory(folder))
        return std::unexpected(error("LOCAL_SB_TOOLS_DIR_PREPARE_FAILED", "No se pudo preparar la carpeta de herramientas"));
    // Without the pinned digest nothing is asked for.
    const std::string digest = base::ascii_lower(install.release.sha256);
    if (digest.size() != 64 || digest.find_first_not_of("0123456789abcdef") != std::string::npos)
        return std::unexpected(download_error({core::DownloadFault::checksum, {}}));

    const auto part = folder / (std::string(kSupabaseCliArchive) + ".part");
    remove_quietly(part);
    auto report = [&](std::string_view detail, std::optional<unsigned> pct) {
        if (install.progress) install.progress("supabase", "running", detail, pct);
    };
    core::BuildDownload build{install.release.url, {}, 0, digest};
    build.max_size = kCliDownloadLimit;
    build.any_https_host = true;
    build.https_chain = kCliRedirectChain;
    build.time_limit = kCliDownloadTime;
    if (install.cancel) build.cancelled = [cancel = install.cancel] { return cancel->load(); };
    const auto progress = [&](int phase, std::uint64_t done, std::uint64_t total) {
        if (phase == 1) return report("Verificando la descarga", std::nullopt);
        if (total == 0) return;
        report(fmt::format("Descargando la CLI de Supabase ({} de {} MB)", done / kMebibyte, total / kMebibyte),
               static_cast<unsigned>(std::min<std::uint64_t>(done * 100 / total, 100)));
    };
    if (auto fetched = core::download_build(build, part, install.transport, progress); !fetched) {
        remove_quietly(part);
        return std::unexpected(download_error(fetched.error()));
    }

    const auto staging = folder / "nuevo";
    remove_quietly(staging);
    std::error_code staged;
    if (!fs::create_directory(staging, staged) || staged)
        return std::unexpected(error("LOCAL_SB_INSTALL_PREPARE_FAILED", "No se pudo preparar la instalación"));
    auto unpacked = unpack_cli_archive(part, kSupabaseCliFiles, staging);
    remove_quietly(part);
    if (!unpacked) {
        remove_quietly(staging);
        return unpacked;
    }
    for (auto name : kSupabaseCliFiles) {
        const auto target = folder / std::string(name);
        std::error_code ignored;
        fs::remove(target, ignored);
        std::error_code moved;
        fs::rename(staging / std::string(name), target, moved);
        if (moved) return std::unexpected(error("LOCAL_SB_CLI_INSTALL_FAILED", "No se pudo instalar la CLI de Supabase"));
    }
    remove_quietly(staging);
    return {};
}

}  // namespace savrun::local_supabase
