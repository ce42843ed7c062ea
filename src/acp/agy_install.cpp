/*
 * Brings one server build into place in steps that leave the final folder untouched until the end.
 * Under the lock, the zip is downloaded to "<version>.zip.parte", both programs are unpacked into
 * "<version>.nuevo", the marker is written there, and the whole folder is then moved to its final
 * name. Readiness is checked before the lock, again once it is held, and after the move, so the
 * path returned always comes from acp_server_ready. A failure on the way removes the zip and the
 * new folder, and the next call starts from the beginning.
 */
#include "acp/agy_install.h"

#include <array>
#include <thread>

#include <fmt/format.h>

#include "acp/agy_acp_internal.h"
#include "core/build_unpack.h"
#include "core/data_dir.h"
#include "core/zip_reader.h"
#include "platform/file_lock.h"
#include "platform/folders.h"
#include "platform/pinned_fs.h"
#include "platform/small_file.h"

namespace savrun::acp {

namespace {

using base::AppError;
namespace fs = std::filesystem;

// Another installation holds the lock: looked at again this often, for at
// most as long as a whole download may last and a margin for unpacking.
constexpr auto kLockPoll = std::chrono::milliseconds(250);
// Tied to the download's own limit, so raising that limit also lengthens the wait; a shorter one
// would give up on an installation still at work.
constexpr auto kLockWait = core::kBuildDownloadLimit + std::chrono::minutes(10);

// Keeps only the system's text, without a code of this feature.
AppError io_failure(const std::error_code& error) { return AppError::plain(base::io_error_text(error)); }

// No cancel check is given.
AppError download_error(const core::DownloadError& error) {
    // Failures with text or a status of their own are built here in full; for the other four only
    // the code is handed over.
    return core::download_failure(
        error, {.failed = AppError("AGY_ACP_DOWNLOAD_FAILED",
                                   "No se pudo descargar el servidor de Antigravity: " + error.text)
                              .param("motivo", error.text),
                .host = AppError("AGY_ACP_DOWNLOAD_HOST", "La descarga no vino del sitio oficial de Google"),
                .status = AppError("AGY_ACP_DOWNLOAD_HTTP_STATUS",
                                   fmt::format("Google respondió {} al descargar el servidor", error.status))
                              .param_http_status(error.status),
                .cut = "AGY_ACP_DOWNLOAD_CUT",
                .too_big = "AGY_ACP_DOWNLOAD_TOO_BIG",
                .incomplete = "AGY_ACP_DOWNLOAD_INCOMPLETE",
                .checksum = "AGY_ACP_DOWNLOAD_CHECKSUM"});
}

// One program out of the zip, by its exact name and size, into `folder`
// (through "<name>.parte", removed on failure).
Result<void> unpack_program(const platform::UniqueFd& zip, const std::vector<core::ZipEntry>& entries,
                            const platform::UniqueFd& folder, const std::string& name, std::uint64_t size) {
    // The name is used as a file name inside `folder`, so empty names, dot names and anything with
    // a separator or a colon are refused before the zip is searched.
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string::npos)
        return std::unexpected(AppError::plain("Nombre no permitido: " + name));
    const core::ZipEntry* found = nullptr;
    // The search goes on after a match: two entries of the same name are an error, because either
    // could be the one meant. The comparison is exact, so an entry inside a subfolder of the zip
    // does not match a bare program name.
    for (const auto& entry : entries) {
        if (entry.name != name) continue;
        if (found) return std::unexpected(AppError::plain(name + " aparece más de una vez en el zip"));
        found = &entry;
    }
    if (!found) return std::unexpected(AppError::plain("Falta " + name + " en el zip"));
    // Bit 0 of a zip entry's flags marks it as encrypted.
    if (found->flags & 1) return std::unexpected(AppError::plain(name + " está cifrado"));
    // Checked against the zip's directory before anything is written, so a wrong size costs no
    // unpacking.
    if (found->size != size)
        return std::unexpected(AppError::plain(fmt::format("{} mide {} bytes y se esperaban {}", name, found->size, size)));
    const auto data_offset = TRY(core::zip_entry_data_offset(zip, *found));
    const std::string part = name + ".parte";
    // The next step creates the file exclusively, so a part left by an interrupted run would make
    // it fail.
    ignore_failure(platform::remove_at(folder, part), "only a leftover can be there");
    auto out = TRY(platform::create_exclusive_at(folder, part), io_failure);
    auto copied = core::copy_zip_entry(zip, *found, data_offset, out);
    if (copied) {
        // Set while the file still has its part name, so it is already executable when it appears
        // under its final one.
        if (auto set = platform::set_permissions(out, 0755); !set) copied = std::unexpected(io_failure(set.error()));
    }
    // Closes the file before it is removed or renamed.
    out.reset();
    if (!copied) {
        ignore_failure(platform::remove_at(folder, part), "the failure is reported");
        return copied;
    }
    TRY(platform::rename_within(folder, part, name), io_failure);
    return {};
}

// Fills `fresh` with both programs and then the marker. That order matters: acp_server_ready takes
// the marker as the sign of a finished unpacking, so it must not exist before the second program
// does.
Result<void> unpack_server(const fs::path& download, const fs::path& fresh, const AgyServerBuild& build) {
    auto parent = platform::open_folder_by_path(download.parent_path().string());
    // A failure to open the folder is carried into `zip`, so one check below reports both cases.
    std::expected<platform::UniqueFd, std::error_code> zip =
        parent ? platform::open_for_read_at(*parent, download.filename().string()) : std::unexpected(parent.error());
    if (!zip) return std::unexpected(AppError::plain("No se pudo abrir el zip: " + base::io_error_text(zip.error())));
    const auto entries = TRY(core::read_zip_directory(*zip));
    if (auto error = platform::make_private_folder(fresh)) return std::unexpected(io_failure(error));
    auto folder = TRY(platform::open_folder_by_path(fresh.string()), io_failure);
    TRY(unpack_program(*zip, entries, folder, build.server_exe, build.server_size));
    TRY(unpack_program(*zip, entries, folder, build.harness_exe, build.harness_size));
    const std::string marker = fmt::format("{}\n{}\n", build.version, build.digest);
    if (auto error = platform::replace_file_contents(fresh / ".completo", marker)) return std::unexpected(io_failure(error));
    return {};
}

// Holds the installation lock of the "servidor" folder until dropped.
Result<platform::UniqueFd> take_install_lock(const fs::path& servidor) {
    auto file = TRY(platform::open_lock_file(servidor / ".instalando"), io_failure);
    const auto until = std::chrono::steady_clock::now() + kLockWait;
    // The lock is tried before the clock is read, so a free lock is taken at the first pass and a
    // busy one is tried at least once. The steady clock keeps the deadline unaffected by changes
    // to the system's time. The returned descriptor is the lock: the caller must keep it for as
    // long as the work lasts.
    while (true) {
        auto attempt = TRY(platform::try_lock_exclusive(file), io_failure);
        if (attempt == platform::LockAttempt::Acquired) return std::move(file);
        if (std::chrono::steady_clock::now() >= until)
            return std::unexpected(io_failure(std::make_error_code(std::errc::device_or_resource_busy)));
        std::this_thread::sleep_for(kLockPoll);
    }
}

// Must run with the installation lock held: the zip and the new folder have fixed names per
// version, for example "1.3.0.zip.parte" and "1.3.0.nuevo", and two runs at once would delete each
// other's files.
Result<fs::path> install_locked(const AgyServerBuild& build, const fs::path& folder, const fs::path& servidor,
                                const core::DownloadProgress& progress, const platform::HttpClientSettings& transport) {
    const fs::path download = servidor / (build.version + ".zip.parte");
    const fs::path fresh = servidor / (build.version + ".nuevo");
    std::error_code ignored;
    fs::remove(download, ignored);

    // The steps run in a lambda so that a TRY leaves only the lambda, and the cleanup below is
    // reached on success and on failure.
    auto installed = [&]() -> Result<void> {
        core::BuildDownload wanted{build.download_url, {build.download_host}, build.download_size, build.digest};
        TRY(core::download_build(wanted, download, transport, progress), download_error);
        progress(2, build.download_size, build.download_size);
        // Clears what an interrupted run left, so the new folder holds only files of this
        // download.
        fs::remove_all(fresh, ignored);
        TRY(unpack_server(download, fresh, build));
        return core::place_unpacked(fresh, folder, "AGY_ACP_INSTALL_FINISH_FAILED");
    }();
    // The zip is of no use after either outcome. The new folder is deleted only after a failure,
    // since on success it has been moved into place.
    fs::remove(download, ignored);
    if (!installed) {
        fs::remove_all(fresh, ignored);
        return std::unexpected(std::move(installed.error()));
    }
    progress(3, build.download_size, build.download_size);
    // The same check that later callers make decides the answer, so a success here means they will
    // find the server as well.
    if (auto ready = acp_server_ready(build)) return *ready;
    return std::unexpected(AppError("AGY_ACP_INSTALL_INCOMPLETE", "El servidor no quedó completo tras instalarlo"));
}

}  // namespace

Result<fs::path> install_agy_acp_server(const std::optional<AgyServerBuild>& build,
                                        const core::DownloadProgress& progress,
                                        const platform::HttpClientSettings& transport) {
    if (!build) return std::unexpected(agy_acp_platform_unsupported());
    // Comes before the digest and host check, so an installed build is answered even when its
    // download could not be verified.
    if (auto ready = acp_server_ready(*build)) return *ready;
    // Nothing unchecked is ever downloaded and run.
    if (!core::build_verifiable(build->digest, build->download_host))
        return std::unexpected(agy_acp_platform_unsupported());
    const auto folder = TRY(agy_acp_server_dir(build->version));
    // The lock file, the zip and the new folder go beside the version's folder, not in it: for
    // version 1.3.0 the final folder is "servidor/1.3.0" and they lie in "servidor".
    const fs::path servidor = folder.parent_path();
    if (servidor.empty() || servidor == folder) return std::unexpected(AppError("AGY_ACP_PATH_INVALID", "Ruta inválida"));
    if (auto error = core::create_private_dir(servidor))
        return std::unexpected(AppError("AGY_ACP_SERVER_DIR_FAILED",
                                        "No se pudo preparar la carpeta del servidor: " + base::io_error_text(error))
                                   .set_reason_from_io(error));
    // A sign-in and a run may install at once: the second waits, then finds
    // the first one's build.
    auto lock = TRY(take_install_lock(servidor));
    if (auto ready = acp_server_ready(*build)) return *ready;
    // The lock is a local of this function, so it is released only after install_locked has
    // returned, its cleanup included.
    return install_locked(*build, folder, servidor, progress, transport);
}

Result<fs::path> install_agy_acp_server(const core::DownloadProgress& progress) {
    return install_agy_acp_server(platform_agy_server_build(), progress);
}

}  // namespace savrun::acp
