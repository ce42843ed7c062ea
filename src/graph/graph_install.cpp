// The code-map tool's installation with uv into the data folder's tools,
// uv itself first from its release archive when none is found.
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "base/text.h"
#include "base/utf8.h"
#include "core/build_download.h"
#include "core/build_unpack.h"
#include "core/child_env.h"
#include "core/cli_runner.h"
#include "core/data_dir.h"
#include "graph/commands.h"
#include "graph/graph_install_internal.h"
#include "graph/tool_lookup.h"
#include "platform/folders.h"
#include "platform/http.h"

// uv 0.13.0's Linux x86-64 archive as github.com/astral-sh/uv's release
// publishes it, with its published SHA-256.
#ifndef SAVRUN_UV_ARCHIVE_URL
#define SAVRUN_UV_ARCHIVE_URL \
    "https://github.com/astral-sh/uv/releases/download/0.13.0/uv-x86_64-unknown-linux-gnu.tar.gz"
#endif
#ifndef SAVRUN_UV_ARCHIVE_SHA256
// Checked against the archive named by the URL above, so a build that overrides one macro must
// override the other to match. Letter case does not matter, since it is lower-cased before use,
// but anything other than 64 characters is refused before a download starts.
#define SAVRUN_UV_ARCHIVE_SHA256 "1468ebd5a5541121837c5a2817b9972ba6090fa6caa3d142620850a47fb75154"
#endif

namespace savrun::graph {

namespace {

// Pinned with "==" so that a retry asks for the same release.
constexpr std::string_view kRequirement = "graphifyy[mcp]==0.9.61";
constexpr std::string_view kJoiner = " · ";
// Counts lines from the end of the output, blank ones included.
constexpr std::size_t kFailureLines = 6;
// The archive's one folder, which holds uv and uvx.
constexpr std::string_view kUvArchiveFolder = "uv-x86_64-unknown-linux-gnu";
// The archive is some tens of megabytes.
constexpr std::uint64_t kUvArchiveMaxBytes = 200ULL * 1024 * 1024;
constexpr std::chrono::seconds kUvDownloadTime{900};
// Starts with a semicolon because it is appended to an unfinished sentence.
constexpr std::string_view kRetryHint = "; instala uv (en el PATH o en ~/.local/bin) y vuelve a intentarlo";

// Only builds the path; graph_install creates the folder before anything is written under it. None
// when there is no data folder.
std::optional<std::filesystem::path> tools_dir() {
    auto data = core::data_dir();
    if (!data) return std::nullopt;
    return *data / "tools";
}

// The shared lock is held from the identity check through the emit, so a switch of account that
// takes the lock exclusively cannot fall between them and show one account's progress to another.
// Without an event sink, or once the identity no longer matches, the line is dropped silently.
void emit_graph_install(CodeMaps& maps, const core::Identity& identity, std::string_view text) {
    std::shared_lock lock(core::current_account_lock());
    if (!maps.events || !core::identity_matches_locked(identity)) return;
    nlohmann::ordered_json payload;
    core::json_write_identity_field(payload, identity);
    payload["text"] = text;
    ignore_failure(maps.events->emit(kGraphInstallEvent, payload), "a progress event no window receives changes nothing");
}

// The reason goes in twice: at the end of the readable message and alone as the "motivo"
// parameter.
base::AppError step_failed(std::string_view code, std::string_view what, const std::string& reason) {
    return base::AppError(std::string(code), std::string(what) + reason).param("motivo", reason);
}

// The lines of a text cut at "\n" (a "\r" before it dropped); a final "\n"
// opens no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The views point into `text`, which must outlive them. "a\r\n\nb" gives "a", "" and "b"; an
    // empty text gives no lines.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        auto line = text.substr(start, end - start);
        // An unterminated last line keeps its "\r", as no "\n" followed it.
        if (!last && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

bool is_file(const std::filesystem::path& path) { return platform::is_executable_file(path); }

// Turns a download fault into the reason that install_uv_release puts after its own prefix. The
// checksum case leaves the switch for the return below it.
std::string download_failure(const core::DownloadError& error) {
    using core::DownloadFault;
    switch (error.fault) {
        case DownloadFault::client:
        case DownloadFault::cancelled:  // no cancel check is given
            return error.text;
        case DownloadFault::failed:
            return "La descarga falló (" + error.text + "); revisa la conexión a internet y vuelve a intentarlo";
        case DownloadFault::host: return "La descarga no vino del sitio de publicación de uv";
        case DownloadFault::status: return "El sitio de uv respondió " + base::http_status_text(error.status);
        case DownloadFault::file: return "No se pudo guardar la descarga: " + error.text;
        case DownloadFault::cut: return "Se cortó la descarga: " + error.text;
        case DownloadFault::too_big: return "La descarga es más grande de lo esperado";
        case DownloadFault::incomplete: return "La descarga quedó incompleta";
        case DownloadFault::checksum: break;
    }
    return "El archivo de uv no coincide con su huella SHA-256" + std::string(kRetryHint);
}

// A missing path is no error here and other failures are dropped, so a leftover that could not be
// removed shows up only in the later step it obstructs.
void remove_quietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

// Downloads uv's release archive, checks its digest, unpacks it with the
// project's own reader and puts its folder (uv and uvx) in place as
// <tools>/uv. Nothing is run on the way.
Result<void> install_uv_release(const UvInstaller& uv, const std::filesystem::path& tools) {
    auto fail = [](const std::string& reason) {
        return std::unexpected(step_failed("TOOLS_UV_INSTALL_FAILED", "No se pudo instalar uv: ", reason));
    };
    // Lower-cased so that a digest written in capitals is the same digest for the comparison.
    const std::string digest = base::ascii_lower(uv.sha256);
    const auto host = core::https_host(uv.url);
    if (digest.size() != 64 || !host)
        return fail(std::string("Esta versión de Savrun no trae la dirección o la huella SHA-256 de uv") +
                    std::string(kRetryHint));
    // The address's own host is allowed first, then GitHub's release hosts, because GitHub answers
    // a release link with a redirect to another host.
    core::BuildDownload build{uv.url, {*host}, 0, digest};
    build.allowed_hosts.insert(build.allowed_hosts.end(), core::kGithubReleaseHosts.begin(),
                               core::kGithubReleaseHosts.end());
    build.max_size = kUvArchiveMaxBytes;
    build.time_limit = kUvDownloadTime;
    platform::HttpClientSettings transport;
    transport.trust_only_ca_file = uv.trust_only_ca_file;
    transport.connect_to = uv.connect_to;

    // Both temporary paths sit beside the final folder, so the closing rename normally stays on
    // one file system. Unpacking in staging also keeps a half-written uv out of the places find_uv
    // looks.
    const auto download = tools / "uv-download.tar.gz";
    const auto staging = tools / "uv-nuevo";
    // An interrupted attempt may have left either of these behind.
    remove_quietly(download);
    remove_quietly(staging);
    auto fetched = core::download_build(build, download, transport, [](int, std::uint64_t, std::uint64_t) {});
    if (!fetched) {
        remove_quietly(download);
        return fail(download_failure(fetched.error()));
    }
    const std::string program = std::string(kUvArchiveFolder) + "/uv";
    auto unpacked = core::unpack_build(download, staging, program, core::ArchiveKind::TarGz);
    // The archive is not needed past this point, whether or not it unpacked.
    remove_quietly(download);
    const auto unpacked_folder = staging / std::string(kUvArchiveFolder);
    // Both programs must be there and executable before the old target is touched; an archive with
    // only one of them counts as a failure.
    if (!unpacked || !is_file(unpacked_folder / "uv") || !is_file(unpacked_folder / "uvx")) {
        remove_quietly(staging);
        return fail(unpacked ? std::string("El archivo de uv no trae uv y uvx")
                             : "No se pudo descomprimir el archivo de uv: " + unpacked.error().message());
    }
    // What an earlier attempt left where uv goes is not uv (find_uv found none).
    const auto target = tools / "uv";
    // A rename cannot replace a folder that still has contents, so the target goes first.
    remove_quietly(target);
    std::error_code moved;
    std::filesystem::rename(unpacked_folder, target, moved);
    // After a successful move this clears the emptied outer folder, after a failed one the whole
    // unpacked copy. The rename's result stays in `moved`, untouched by this cleanup.
    remove_quietly(staging);
    if (moved) return fail("No se pudo poner uv en su carpeta: " + base::io_error_text(moved));
    return {};
}

}  // namespace

UvInstaller default_uv_installer() {
    return UvInstaller{.url = SAVRUN_UV_ARCHIVE_URL, .sha256 = SAVRUN_UV_ARCHIVE_SHA256, .trust_only_ca_file = {},
                       .connect_to = {}};
}

// The data folder's own uv wins over one installed elsewhere, directly in its folder or under
// "bin"; install_uv_release produces the first layout. Without a data folder only the general
// search runs.
std::optional<std::filesystem::path> find_uv() {
    if (auto tools = tools_dir()) {
        for (const auto& candidate : {*tools / "uv" / "uv", *tools / "uv" / "bin" / "uv"})
            if (is_file(candidate)) return candidate;
    }
    return find_tool_executable("uv");
}

// Runs the command to its end and then reports its output line by line. None means success; a
// string is the failure reason and may be empty, so callers must test for presence, not for text.
std::optional<std::string> run_install_step(CodeMaps& maps, core::Command command, const core::Identity& identity) {
    // With no input to read, a prompt from the child meets end of file instead of waiting for an
    // answer.
    command.stdin_mode(platform::StdioMode::Null);
    auto ran = core::run_cli_with_deadline(identity, std::move(command), maps.install_deadline_seconds, false);
    if (!ran) return ran.error().into_string();
    // Standard error comes last, so its final lines are the first ones quoted in a failure. The
    // newline between keeps the two streams from sharing a line.
    const std::string joined = base::utf8_lossy(ran->out) + "\n" + base::utf8_lossy(ran->err);
    // The run can take long enough for the account to change; its output is then not reported, and
    // the step fails even if the command succeeded.
    if (auto still = core::require_identity(identity); !still) return still.error().into_string();
    const auto lines = split_lines(joined);
    for (const auto line : lines)
        if (!base::trim_unicode_whitespace(line).empty()) emit_graph_install(maps, identity, line);
    if (ran->status == 0) return std::nullopt;
    std::string failure;
    // Newest line first: of 8 lines, indexes 7, 6, 5, 4, 3 and 2 are joined. With fewer than 6,
    // all are taken.
    for (std::size_t taken = 0; taken < kFailureLines && taken < lines.size(); ++taken) {
        if (taken > 0) failure += kJoiner;
        failure += lines[lines.size() - 1 - taken];
    }
    return failure;
}

// Ordered so that each step relies on the one before: nothing is created or downloaded when both
// programs are found, and uv is fetched only when none is found. Success is a JSON string, "ya
// estaba" or "instalado".
Result<nlohmann::ordered_json> graph_install(CodeMaps& maps, const std::optional<core::Identity>& identity) {
    const auto resolved = TRY(core::require_identity(identity));
    TRY(core::require_identity(resolved));
    if (find_tool_executable("graphify") && find_tool_executable("graphify-mcp")) return "ya estaba";
    const auto tools = tools_dir();
    if (!tools)
        return std::unexpected(base::AppError("SAVRUN_DATA_DIR_MISSING", "No se encontró la carpeta de datos de Savrun"));
    // Must come before the download, which writes straight into this folder.
    if (auto err = core::ensure_private_dir(*tools))
        return std::unexpected(base::AppError::plain(base::io_error_text(err)));
    auto uv = find_uv();
    if (!uv) {
        emit_graph_install(maps, resolved, "Descargando uv (instalador de Python de Astral)…");
        TRY(install_uv_release(maps.uv, *tools));
        // Searched again rather than assumed, so the path used below has passed the same
        // executable check as any other.
        uv = find_uv();
        if (!uv)
            return std::unexpected(base::AppError("TOOLS_UV_MISSING_AFTER_INSTALL",
                                                  "uv se instaló pero no aparece en la carpeta de Savrun"));
    }
    emit_graph_install(maps, resolved,
                       "Instalando graphify (la primera vez descarga Python; tarda alrededor de un minuto)…");
    core::Command command = core::temp_dir_command(*uv);
    // "--force" lets the install replace programs already in place, as when only one of the two
    // was found above.
    command.arg("tool").arg("install").arg(std::string(kRequirement)).arg("--python").arg("3.12").arg("--force");
    // These keep the tool, its launchers, the Python it runs on and the cache inside the data
    // folder. "only-managed" makes uv use a Python it manages itself, not the system's.
    command.env("UV_TOOL_DIR", (*tools / "uv-tools").string())
        .env("UV_TOOL_BIN_DIR", (*tools / "bin").string())
        .env("UV_PYTHON_INSTALL_DIR", (*tools / "python").string())
        .env("UV_CACHE_DIR", (*tools / "cache").string())
        .env("UV_PYTHON_PREFERENCE", "only-managed")
        .env("UV_NO_MODIFY_PATH", "1");
    if (auto failure = run_install_step(maps, std::move(command), resolved))
        return std::unexpected(step_failed("TOOLS_GRAPHIFY_INSTALL_FAILED", "No se pudo instalar graphify: ", *failure));
    // A zero exit status is not taken as proof; the program must also be found by the lookup used
    // at the start.
    if (!find_tool_executable("graphify"))
        return std::unexpected(base::AppError("TOOLS_GRAPHIFY_MISSING_AFTER_INSTALL",
                                              "graphify se instaló pero no aparece en la carpeta de Savrun"));
    emit_graph_install(maps, resolved, "graphify listo.");
    return "instalado";
}

}  // namespace savrun::graph
