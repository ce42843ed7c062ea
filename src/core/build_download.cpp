#include "core/build_download.h"

#include <algorithm>

#include "base/encoding.h"
#include "base/error.h"
#include "base/url.h"
#include "platform/pinned_fs.h"
#include "platform/sha256.h"

namespace savrun::core {

namespace {

// How long one wait for the next piece may last; the exchange's own total
// limit ends a stalled transfer.
constexpr auto kPieceWait = std::chrono::seconds(30);

std::expected<void, DownloadError> file_failure(const std::error_code& error) {
    return std::unexpected(DownloadError{DownloadFault::file, base::io_error_text(error)});
}

}  // namespace

base::AppError build_unavailable(std::string_view name) {
    return base::AppError("ACP_PLATFORM_UNSUPPORTED", std::string(name) + " no está disponible para este sistema")
        .param("agente", name);
}

bool build_verifiable(std::string_view sha256, std::string_view host) { return !sha256.empty() && !host.empty(); }

std::optional<std::string> https_host(std::string_view url) {
    auto parsed = base::parse_web_url(url);
    if (!parsed || parsed->scheme != "https" || parsed->host.empty()) return std::nullopt;
    return parsed->host;
}

std::expected<void, DownloadError> download_build(const BuildDownload& build, const std::filesystem::path& file,
                                                  const platform::HttpClientSettings& transport,
                                                  const DownloadProgress& progress) {
    progress(0, 0, build.size);
    platform::HttpClientSettings settings = transport;
    settings.timeout = kBuildDownloadLimit;
    auto client = platform::make_http_client(settings);
    if (!client) return std::unexpected(DownloadError{DownloadFault::client, "No se pudo preparar el cliente HTTP"});
    platform::HttpStreamSettings exchange;
    exchange.connect_timeout = kBuildDownloadLimit;
    exchange.total_timeout = kBuildDownloadLimit;
    exchange.max_redirects = kBuildDownloadRedirects;
    auto opened = client->open_stream(platform::HttpRequest{"GET", build.url, {}, std::nullopt}, exchange);
    if (!opened) return std::unexpected(DownloadError{DownloadFault::failed, opened.error().text});
    auto& stream = **opened;

    auto transport_failure = [&](const platform::HttpFailure& failure) {
        const auto fault = failure.stage == platform::HttpFailureStage::send ? DownloadFault::failed : DownloadFault::cut;
        return std::unexpected(DownloadError{fault, failure.text});
    };

    // Nothing is written before the final answer's head is judged.
    std::string first;
    while (!stream.head()) {
        auto piece = stream.next(kPieceWait);
        if (!piece) return transport_failure(piece.error());
        first += *piece;
        if (!stream.head() && stream.finished())
            return std::unexpected(DownloadError{DownloadFault::failed, "Sin respuesta"});
    }
    const auto& head = *stream.head();
    const auto host = https_host(head.url);
    if (!host || std::find(build.allowed_hosts.begin(), build.allowed_hosts.end(), *host) == build.allowed_hosts.end())
        return std::unexpected(DownloadError{DownloadFault::host, {}});
    if (head.status < 200 || head.status > 299)
        return std::unexpected(DownloadError{DownloadFault::status, {}, head.status});

    auto folder = platform::open_folder_by_path(file.parent_path().string());
    if (!folder) return file_failure(folder.error());
    auto out = platform::create_exclusive_at(*folder, file.filename().string());
    if (!out) return file_failure(out.error());

    platform::Sha256Hasher hasher;
    std::uint64_t received = 0;
    std::uint64_t last_percentage = 0;
    auto take = [&](std::string_view piece) -> std::expected<void, DownloadError> {
        if (piece.empty()) return {};
        if (piece.size() > build.size - received)
            return std::unexpected(DownloadError{DownloadFault::too_big, {}});
        received += piece.size();
        hasher.update(piece);
        if (auto written = platform::write_all(*out, piece); !written) return file_failure(written.error());
        const std::uint64_t percentage = build.size == 0 ? 0 : received * 100 / build.size;
        if (percentage != last_percentage) {
            last_percentage = percentage;
            progress(0, received, build.size);
        }
        return {};
    };
    if (auto taken = take(first); !taken) return taken;
    while (!stream.finished()) {
        auto piece = stream.next(kPieceWait);
        if (!piece) return transport_failure(piece.error());
        if (auto taken = take(*piece); !taken) return taken;
    }
    if (auto flushed = platform::flush_to_disk(*out); !flushed) return file_failure(flushed.error());
    progress(1, received, build.size);
    if (received != build.size) return std::unexpected(DownloadError{DownloadFault::incomplete, {}});
    const auto digest = hasher.finish();
    if (base::to_hex(std::span<const std::uint8_t>(digest)) != build.sha256)
        return std::unexpected(DownloadError{DownloadFault::checksum, {}});
    return {};
}

}  // namespace savrun::core
