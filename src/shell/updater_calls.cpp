#include "shell/updater_calls.h"

#include "core/build_unpack.h"
#include "core/data_dir.h"
#include "platform/http.h"
#include "platform/process_info.h"
#include "shell/app_config.h"

namespace savrun::shell {

using base::AppError;
using Json = UpdaterService::Json;

UpdaterService::UpdaterService(platform::UpdaterConfig config, std::filesystem::path packages,
                               std::filesystem::path tree, std::string executable_name)
    : config_(std::move(config)),
      packages_(std::move(packages)),
      tree_(std::move(tree)),
      executable_name_(std::move(executable_name)) {}

std::shared_ptr<UpdaterService> UpdaterService::for_application() {
    platform::UpdaterConfig config;
    auto settings = updater_settings();
    for (const auto& endpoint : settings["endpoints"])
        if (endpoint.is_string()) config.endpoints.push_back(endpoint.get<std::string>());
    config.pubkey = settings.value("pubkey", "");
    config.require_signed_version = settings.value("requireSignedVersion", true);
    config.current_version = std::string(AppIdentity{}.version);
    config.client = platform::make_http_client(platform::HttpClientSettings{});
    std::filesystem::path packages, tree;
    std::string name;
    if (auto dir = core::data_dir()) packages = *dir / "actualizaciones";
    if (auto executable = platform::own_executable_path()) {
        tree = std::filesystem::path(*executable).parent_path();
        name = std::filesystem::path(*executable).filename().string();
    }
    return std::make_shared<UpdaterService>(std::move(config), std::move(packages), std::move(tree), std::move(name));
}

Result<Json> UpdaterService::check() {
    auto found = TRY(platform::check_for_update(config_));
    if (!found) return Json(nullptr);
    std::lock_guard lock(mutex_);
    const auto rid = next_rid_++;
    Json answer = Json::object();
    answer["rid"] = rid;
    answer["version"] = found->version;
    answer["currentVersion"] = config_.current_version;
    answer["date"] = found->date.empty() ? Json(nullptr) : Json(found->date);
    answer["body"] = found->body;
    offers_[rid] = Offer{std::move(*found), false};
    return answer;
}

Result<UpdaterService::Offer> UpdaterService::offer_of(const Json& rid) {
    std::lock_guard lock(mutex_);
    if (rid.is_number_unsigned()) {
        if (auto it = offers_.find(rid.get<std::uint64_t>()); it != offers_.end()) return it->second;
    }
    return std::unexpected(AppError::plain("La actualización ya no está disponible"));
}

std::filesystem::path UpdaterService::package_of(std::uint64_t rid) const {
    return packages_ / ("paquete-" + std::to_string(rid) + ".tar.gz");
}

Result<Json> UpdaterService::download(const Json& rid, const Emit& emit) {
    auto offer = TRY(offer_of(rid));
    if (packages_.empty()) return std::unexpected(AppError::plain("No hay carpeta de datos para la descarga"));
    if (auto err = core::create_private_dir(packages_))
        return std::unexpected(AppError::plain("No se pudo preparar la descarga: " + base::io_error_text(err)));
    const auto id = rid.get<std::uint64_t>();
    auto event = [&](const platform::DownloadEvent& e) {
        Json payload = Json::object();
        payload["rid"] = id;
        switch (e.kind) {
            case platform::DownloadEvent::Kind::started:
                payload["event"] = "Started";
                payload["data"] = Json{{"contentLength", e.content_length ? Json(*e.content_length) : Json(nullptr)}};
                break;
            case platform::DownloadEvent::Kind::progress:
                payload["event"] = "Progress";
                payload["data"] = Json{{"chunkLength", e.chunk_length}};
                break;
            case platform::DownloadEvent::Kind::finished:
                payload["event"] = "Finished";
                break;
        }
        emit(payload);
    };
    TRY(platform::download_update(config_, offer.release, package_of(id), event));
    std::lock_guard lock(mutex_);
    offers_[id].downloaded = true;
    return Json(nullptr);
}

Result<Json> UpdaterService::install(const Json& rid) {
    auto offer = TRY(offer_of(rid));
    if (!offer.downloaded) return std::unexpected(AppError::plain("La actualización no se ha descargado"));
    if (tree_.empty() || executable_name_.empty())
        return std::unexpected(AppError::plain("No se encontró la carpeta de Savrun"));
    const auto package = package_of(rid.get<std::uint64_t>());
    // Unpacked as a build download is: the same reader, rules and caps.
    const auto unpack = [exe = executable_name_](const std::filesystem::path& from, const std::filesystem::path& into) {
        return core::unpack_build(from, into, exe, core::ArchiveKind::TarGz);
    };
    TRY(platform::install_update(package, tree_, executable_name_, unpack));
    std::error_code ignored;
    std::filesystem::remove(package, ignored);
    return Json(nullptr);
}

}  // namespace savrun::shell
