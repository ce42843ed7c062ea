#include "voz/models.h"

#include <algorithm>
#include <chrono>
#include <shared_mutex>

#include "base/text.h"
#include "core/build_download.h"
#include "core/data_dir.h"
#include "platform/pinned_fs.h"
#include "voz/meetings_state.h"
#include "voz/models_internal.h"

namespace savrun::voz {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(250);
constexpr std::string_view kPartialSuffix = ".parcial";

base::AppError download_corrupt(std::string_view ruta) {
    return base::AppError("JUNTAS_DOWNLOAD_CORRUPT",
                          std::string(ruta) + " llegó dañado (tamaño o huella distintos); vuelve a intentar")
        .param("archivo", ruta);
}

base::AppError download_status(std::string_view ruta, std::uint16_t status) {
    auto estado = base::AppError(std::string(), std::string()).param_http_status(status);
    std::string text;
    for (const auto& [key, value] : estado.params())
        if (key == "estado") text = value;
    return base::AppError("JUNTAS_DOWNLOAD_STATUS", "Descarga de " + std::string(ruta) + " respondió " + text)
        .param("archivo", ruta)
        .param_http_status(status);
}

// Clears the download flag on every way out.
class DownloadFlag {
public:
    explicit DownloadFlag(std::atomic<bool>& flag) : flag_(flag) {}
    ~DownloadFlag() { flag_.store(false); }
    DownloadFlag(const DownloadFlag&) = delete;
    DownloadFlag& operator=(const DownloadFlag&) = delete;

private:
    std::atomic<bool>& flag_;
};

// The progress of one run: "juntas-descarga" at most every 250 ms, and once
// when a file is complete, only while the download's account is current.
class ModelProgress {
public:
    ModelProgress(Juntas& juntas, core::Identity identity, std::uint64_t total)
        : juntas_(juntas), identity_(std::move(identity)), total_(total),
          last_(std::chrono::steady_clock::now() - std::chrono::seconds(1)) {}

    // The count of the current file; fails when the account has changed.
    Result<void> report(const ModelFile& file, std::uint64_t count) {
        TRY(core::require_identity(identity_));
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < kProgressInterval && count != file.bytes) return {};
        last_ = now;
        std::shared_lock hold(core::current_account_lock());
        if (!core::identity_matches_locked(identity_) || !juntas_.events) return {};
        Json payload = Json::object();
        core::json_write_identity_field(payload, identity_);
        payload["archivo"] = file.ruta;
        payload["bajado"] = done + count;
        payload["total"] = total_;
        ignore_failure(juntas_.events->emit(kModelProgressEvent, payload), "a page that misses progress loses nothing");
        return {};
    }

    std::uint64_t done = 0;

private:
    Juntas& juntas_;
    core::Identity identity_;
    std::uint64_t total_;
    std::chrono::steady_clock::time_point last_;
};

std::vector<std::string> catalogue_hosts(const ModelCatalogue& catalogue) {
    std::vector<std::string> hosts;
    for (const auto& file : catalogue.files)
        if (auto host = core::https_host(file.url)) hosts.push_back(*host);
    for (auto host : catalogue.redirect_hosts) hosts.push_back(base::ascii_lower(host));
    return hosts;
}

Result<void> download_file(const fs::path& dir, const ModelFile& file, const std::vector<std::string>& hosts,
                           const platform::HttpClientSettings& transport, ModelProgress& progress) {
    const fs::path target = model_file_path(dir, file);
    if (auto made = core::create_private_dir(target.parent_path()))
        return std::unexpected(base::AppError::plain(base::io_error_text(made)));
    const std::string name = target.filename().string();
    const std::string partial_name = name + std::string(kPartialSuffix);
    const fs::path partial = target.parent_path() / partial_name;

    core::BuildDownload build{std::string(file.url), hosts, file.bytes, std::string(file.sha256)};
    // Redirects are followed here, to https only and to the catalogue's
    // hosts only, each checked before it is asked.
    build.https_chain = core::kBuildDownloadRedirects + 1;
    core::DownloadResume resume;
    std::optional<base::AppError> stopped;
    resume.on_piece = [&](std::uint64_t count) {
        if (count > file.bytes) return true;
        auto reported = progress.report(file, count);
        if (reported) return true;
        stopped = std::move(reported.error());
        return false;
    };
    auto fetched = core::download_build(build, partial, transport, resume);
    auto remove_partial = [&] {
        if (auto folder = platform::open_folder_by_path(target.parent_path().string()))
            ignore_failure(platform::remove_at(*folder, partial_name), "a partial file left behind is redone later");
    };
    if (!fetched) {
        const auto& error = fetched.error();
        const std::string ruta(file.ruta);
        switch (error.fault) {
            case core::DownloadFault::client:
            case core::DownloadFault::file:
            case core::DownloadFault::cancelled:  // no cancel check is given
                return std::unexpected(base::AppError::plain(error.text));
            case core::DownloadFault::failed:
                return std::unexpected(base::AppError::plain("No se pudo descargar " + ruta + ": " + error.text));
            case core::DownloadFault::host:
                return std::unexpected(base::AppError::plain(
                    "No se pudo descargar " + ruta + ": la dirección final no es https en un servidor de los modelos"));
            case core::DownloadFault::status:
                return std::unexpected(download_status(file.ruta, error.status));
            case core::DownloadFault::cut:
                if (stopped) return std::unexpected(std::move(*stopped));
                return std::unexpected(
                    base::AppError::plain("La descarga de " + ruta + " se interrumpió: " + error.text));
            case core::DownloadFault::too_big:
            case core::DownloadFault::incomplete:
            case core::DownloadFault::checksum:
                remove_partial();
                return std::unexpected(download_corrupt(file.ruta));
        }
    }
    auto folder = TRY(platform::open_folder_by_path(target.parent_path().string()), [&](auto&& e) { return base::AppError::plain(base::io_error_text(e)); });
    TRY(platform::rename_within(folder, partial_name, name), [&](auto&& e) { return base::AppError::plain(base::io_error_text(e)); });
    TRY(progress.report(file, file.bytes));
    progress.done += file.bytes;
    return {};
}

}  // namespace

Result<fs::path> voice_models_dir() {
    auto scoped = core::scoped_data_dir();
    if (!scoped) return std::unexpected(base::AppError::plain("No se encontró la carpeta de datos de Savrun"));
    return *scoped / "modelos-voz";
}

Result<Json> juntas_modelos_estado(Juntas& juntas, const std::optional<core::Identity>& identity) {
    TRY(core::require_identity(identity));
    const auto dir = TRY(voice_models_dir());
    const auto missing = missing_voice_models(dir);
    std::uint64_t missing_bytes = 0;
    for (const auto* file : missing) missing_bytes += file->bytes;
    Json out = Json::object();
    out["listos"] = missing.empty();
    out["archivosFaltantes"] = missing.size();
    out["bytesFaltantes"] = missing_bytes;
    out["bytesTotales"] = kVoiceModelsTotalBytes;
    out["descargando"] = juntas.downloading.load();
    return out;
}

Result<Json> juntas_modelos_descargar(Juntas& juntas, const std::optional<core::Identity>& identity) {
    return download_voice_models(juntas, identity, voice_model_catalogue());
}

Result<Json> download_voice_models(Juntas& juntas, const std::optional<core::Identity>& identity,
                                   const ModelCatalogue& catalogue) {
    const auto owner = TRY(core::require_identity(identity));
    if (juntas.downloading.exchange(true))
        return std::unexpected(
            base::AppError("JUNTAS_DOWNLOAD_RUNNING", "Los modelos de voz ya se están descargando"));
    DownloadFlag flag(juntas.downloading);
    const auto dir = TRY(voice_models_dir());
    const auto missing = missing_voice_models(dir, catalogue);
    // Nothing is fetched without its publisher's address and digest; such a
    // row fails before any request, so it is not called damaged.
    for (const auto* file : missing) {
        if (file->sha256.size() != 64 || !core::https_host(file->url))
            return std::unexpected(base::AppError::plain("No se pudo descargar " + std::string(file->ruta) +
                                                         ": el catálogo no trae su dirección https o su huella"));
    }
    std::uint64_t total = 0;
    for (const auto* file : missing) total += file->bytes;
    const auto hosts = catalogue_hosts(catalogue);
    ModelProgress progress(juntas, owner, total);
    for (const auto* file : missing) TRY(download_file(dir, *file, hosts, juntas.download_transport, progress));
    return Json(nullptr);
}

}  // namespace savrun::voz
