#include "platform/updater.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/json_depth.h"
#include "platform/minisign.h"
#include "platform/pinned_fs.h"
#include "platform/random.h"
#include "platform/unique_fd.h"

namespace savrun::platform {

using base::AppError;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
constexpr std::size_t kMaxManifestDepth = 16;
constexpr std::uint64_t kMaxPackageBytes = 2ull * 1024 * 1024 * 1024;
constexpr auto kDownloadTimeout = std::chrono::minutes(30);

struct Version {
    std::vector<std::uint64_t> numbers;
    std::string pre;  // empty for a release
};

std::optional<Version> parse_version(std::string_view text) {
    if (text.starts_with('v')) text.remove_prefix(1);
    if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
    Version version;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        version.pre = std::string(text.substr(dash + 1));
        text = text.substr(0, dash);
        if (version.pre.empty()) return std::nullopt;
    }
    while (true) {
        auto dot = text.find('.');
        auto part = text.substr(0, dot);
        std::uint64_t n = 0;
        auto [end, err] = std::from_chars(part.data(), part.data() + part.size(), n);
        if (part.empty() || err != std::errc() || end != part.data() + part.size()) return std::nullopt;
        version.numbers.push_back(n);
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return version;
}

std::string text_field(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Whether the trusted comment names `version` as one of its fields.
bool names_version(std::string_view comment, std::string_view version) {
    const std::string wanted = "version:" + std::string(version);
    while (!comment.empty()) {
        auto start = comment.find_first_not_of(" \t");
        if (start == std::string_view::npos) break;
        comment.remove_prefix(start);
        auto end = comment.find_first_of(" \t");
        if (comment.substr(0, end) == wanted) return true;
        if (end == std::string_view::npos) break;
        comment.remove_prefix(end);
    }
    return false;
}

std::string random_suffix() {
    std::array<std::uint8_t, 8> bytes{};
    ignore_failure(fill_random(bytes), "the suffix only keeps names apart; the file is created exclusively");
    return base::to_hex(bytes);
}

AppError install_error(std::string_view what, const std::error_code& err) {
    return AppError::plain(fmt::format("No se pudo instalar la actualización: {}: {}", what, base::io_error_text(err)));
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
    auto x = parse_version(a), y = parse_version(b);
    if (!x || !y) return std::nullopt;
    const auto size = std::max(x->numbers.size(), y->numbers.size());
    for (std::size_t i = 0; i < size; ++i) {
        auto p = i < x->numbers.size() ? x->numbers[i] : 0;
        auto q = i < y->numbers.size() ? y->numbers[i] : 0;
        if (p != q) return p < q ? -1 : 1;
    }
    if (x->pre.empty() != y->pre.empty()) return x->pre.empty() ? 1 : -1;
    return x->pre.compare(y->pre) < 0 ? -1 : (x->pre == y->pre ? 0 : 1);
}

Result<std::optional<UpdateRelease>> check_for_update(const UpdaterConfig& config) {
    if (config.endpoints.empty() || !config.client)
        return std::unexpected(AppError::plain("No hay un servidor de actualizaciones configurado"));
    std::optional<AppError> last;
    for (const auto& endpoint : config.endpoints) {
        HttpRequest request{"GET", endpoint, {{"Accept", "application/json"}}, std::nullopt};
        auto answer = config.client->send(request);
        if (!answer) {
            last = AppError::plain("No se pudo consultar las actualizaciones: " + answer.error().text);
            continue;
        }
        // No release published for anyone.
        if (answer->status == 204) return std::nullopt;
        if (answer->status != 200) {
            last = AppError::plain(fmt::format("No se pudo consultar las actualizaciones: {}", base::http_status_text(answer->status)));
            continue;
        }
        if (answer->body.size() > kMaxManifestBytes)
            return std::unexpected(AppError::plain("El manifiesto de actualizaciones es demasiado grande"));
        auto manifest = base::parse_json_within_depth<nlohmann::json>(answer->body, kMaxManifestDepth);
        if (!manifest || !manifest->is_object())
            return std::unexpected(AppError::plain("El manifiesto de actualizaciones no es JSON válido"));
        UpdateRelease release;
        release.version = text_field(*manifest, "version");
        release.date = text_field(*manifest, "pub_date");
        release.body = text_field(*manifest, "notes");
        auto newer = compare_versions(release.version, config.current_version);
        if (!newer) return std::unexpected(AppError::plain("El manifiesto de actualizaciones no tiene una versión válida"));
        if (*newer <= 0) return std::nullopt;
        auto platforms = manifest->find("platforms");
        if (platforms == manifest->end() || !platforms->is_object()) return std::nullopt;
        auto target = platforms->find(std::string(kUpdateTarget));
        if (target == platforms->end() || !target->is_object()) return std::nullopt;
        release.url = text_field(*target, "url");
        release.signature = text_field(*target, "signature");
        if (!release.url.starts_with("https://") || release.signature.empty())
            return std::unexpected(AppError::plain("El manifiesto de actualizaciones no tiene un paquete válido"));
        return release;
    }
    return std::unexpected(std::move(*last));
}

Result<void> download_update(const UpdaterConfig& config, const UpdateRelease& release, const fs::path& file,
                             const std::function<void(const DownloadEvent&)>& on_event) {
    auto key = TRY(parse_minisign_public_key(config.pubkey));
    auto signature = TRY(parse_minisign_signature(release.signature));
    if (config.require_signed_version && !names_version(signature.trusted_comment, release.version))
        return std::unexpected(AppError::plain(fmt::format(
            "La firma de la actualización no corresponde a la versión {}", release.version)));
    if (!config.client) return std::unexpected(AppError::plain("No hay cliente HTTP para la descarga"));

    std::error_code ignored;
    fs::remove(file, ignored);
    UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out) return std::unexpected(install_error("el archivo de descarga", std::error_code(errno, std::generic_category())));

    MinisignCheck check(key, std::move(signature));
    auto fail = [&](AppError error) -> Result<void> {
        out.reset();
        fs::remove(file, ignored);
        return std::unexpected(std::move(error));
    };
    auto cut = [&](const HttpFailure& failure) {
        return fail(AppError::plain("No se pudo descargar la actualización: " + failure.text));
    };
    HttpStreamSettings settings;
    settings.connect_timeout = kDownloadTimeout;
    settings.total_timeout = kDownloadTimeout;
    auto opened = config.client->open_stream(HttpRequest{"GET", release.url, {}, std::nullopt}, settings);
    if (!opened) return cut(opened.error());
    auto& answer = **opened;

    bool started = false;
    std::uint64_t received = 0;
    while (!answer.finished()) {
        // The exchange's own total limit ends a stalled download.
        auto piece = answer.next(kDownloadTimeout);
        if (!piece) return cut(piece.error());
        const auto& head = answer.head();
        if (!head) continue;
        if (head->status != 200)
            return fail(AppError::plain(
                fmt::format("No se pudo descargar la actualización: {}", base::http_status_text(head->status))));
        if (!started) {
            started = true;
            std::optional<std::uint64_t> length;
            for (const auto& header : head->headers) {
                std::uint64_t n = 0;
                if (header.name == "content-length" &&
                    std::from_chars(header.value.data(), header.value.data() + header.value.size(), n).ec == std::errc())
                    length = n;
            }
            on_event({DownloadEvent::Kind::started, length, 0});
        }
        if (piece->empty()) continue;
        received += piece->size();
        if (received > kMaxPackageBytes) return fail(AppError::plain("La actualización es demasiado grande"));
        check.update(*piece);
        if (auto written = write_all(out, *piece); !written) return fail(install_error("el archivo de descarga", written.error()));
        on_event({DownloadEvent::Kind::progress, std::nullopt, piece->size()});
    }
    if (auto verified = check.finish(); !verified) return fail(std::move(verified.error()));
    if (auto flushed = flush_to_disk(out); !flushed) return fail(install_error("el archivo de descarga", flushed.error()));
    on_event({DownloadEvent::Kind::finished, std::nullopt, 0});
    return {};
}

Result<void> install_update(const fs::path& package, const fs::path& tree, const std::string& executable_name,
                            const UpdateUnpacker& unpack) {
    const auto suffix = random_suffix();
    const fs::path fresh = tree.parent_path() / ("." + tree.filename().string() + ".nuevo-" + suffix);
    const fs::path old = tree.parent_path() / ("." + tree.filename().string() + ".anterior-" + suffix);
    std::error_code err;
    auto discard_fresh = [&] { fs::remove_all(fresh, err); };

    if (auto unpacked = unpack(package, fresh); !unpacked) {
        discard_fresh();
        return std::unexpected(
            AppError::plain("No se pudo desempacar la actualización: " + unpacked.error().into_string()));
    }
    if (!fs::is_regular_file(fresh / executable_name, err)) {
        discard_fresh();
        return std::unexpected(AppError::plain("La actualización no contiene " + executable_name));
    }
    if (fs::rename(tree, old, err); err) {
        discard_fresh();
        return std::unexpected(install_error("la carpeta instalada", err));
    }
    if (fs::rename(fresh, tree, err); err) {
        std::error_code back;
        fs::rename(old, tree, back);
        discard_fresh();
        return std::unexpected(install_error("la carpeta nueva", err));
    }
    // The running program keeps its open files; the old tree is only names now.
    fs::remove_all(old, err);
    return {};
}

}  // namespace savrun::platform
