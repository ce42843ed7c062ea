#include "core/build_download.h"

#include <algorithm>

#include "base/encoding.h"
#include "base/error.h"
#include "base/url.h"
#include "platform/pinned_fs.h"
#include "platform/sha256.h"

namespace savrun::core {

base::AppError download_failure(const DownloadError& error, DownloadFailures failures) {
    using base::AppError;
    switch (error.fault) {
        case DownloadFault::client:
        case DownloadFault::file:
        case DownloadFault::cancelled:
            return AppError::plain(error.text);
        case DownloadFault::failed:
            return std::move(failures.failed);
        case DownloadFault::host:
            return std::move(failures.host);
        case DownloadFault::status:
            return std::move(failures.status);
        case DownloadFault::cut:
            return AppError(std::string(failures.cut), "Se cortó la descarga: " + error.text).param("motivo", error.text);
        case DownloadFault::too_big:
            return AppError(std::string(failures.too_big), "La descarga es más grande de lo esperado");
        case DownloadFault::incomplete:
            return AppError(std::string(failures.incomplete), "La descarga quedó incompleta");
        case DownloadFault::checksum:
            return AppError(std::string(failures.checksum),
                            "La descarga no coincide con la suma de verificación esperada; no se instaló");
    }
    return AppError::plain(error.text);
}

namespace {

// How long one wait for the next piece may last; the exchange's own total
// limit ends a stalled transfer.
constexpr auto kPieceWait = std::chrono::seconds(30);
// A partial file is hashed again from disk in pieces of this size.
constexpr std::size_t kRehashPiece = 1024 * 1024;

std::expected<void, DownloadError> file_failure(const std::error_code& error) {
    return std::unexpected(DownloadError{DownloadFault::file, base::io_error_text(error)});
}

std::expected<void, DownloadError> transport_failure(const platform::HttpFailure& failure) {
    const auto fault = failure.stage == platform::HttpFailureStage::send ? DownloadFault::failed : DownloadFault::cut;
    return std::unexpected(DownloadError{fault, failure.text});
}

// Waits for the stream's head: the bytes of the body that came with it.
std::expected<std::string, DownloadError> await_head(platform::HttpStream& stream, std::chrono::milliseconds piece_wait) {
    std::string first;
    while (!stream.head()) {
        auto piece = stream.next(piece_wait);
        // An answer that broke off right after its head (a declared length
        // with no body) is judged by its head first; the break comes after.
        if (!piece && stream.head()) break;
        if (!piece) return std::unexpected(transport_failure(piece.error()).error());
        first += *piece;
        if (!stream.head() && stream.finished())
            return std::unexpected(DownloadError{DownloadFault::failed, "Sin respuesta"});
    }
    return first;
}

bool allowed_host(const BuildDownload& build, const std::string& host) {
    return build.any_https_host ||
           std::find(build.allowed_hosts.begin(), build.allowed_hosts.end(), host) != build.allowed_hosts.end();
}

// One exchange up to its final head: the bytes of the body that came with
// it, once the final address and the status were judged.
std::expected<std::string, DownloadError> judged_head(platform::HttpStream& stream, const BuildDownload& build,
                                                      std::chrono::milliseconds piece_wait) {
    auto first = await_head(stream, piece_wait);
    if (!first) return first;
    const auto& head = *stream.head();
    const auto host = https_host(head.url);
    if (!host || !allowed_host(build, *host)) return std::unexpected(DownloadError{DownloadFault::host, {}});
    if (head.status < 200 || head.status > 299)
        return std::unexpected(DownloadError{DownloadFault::status, {}, head.status});
    return first;
}

bool is_followed_status(std::uint16_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The exchange whose answer is not a redirect to follow under the build's
// https-only chain; the redirect itself when it may not be followed. A
// redirect to an https host the build does not allow is refused (fault
// `host`) before anything is asked there.
std::expected<std::unique_ptr<platform::HttpStream>, DownloadError> open_following_https(
    platform::HttpClient& client, const BuildDownload& build, const std::vector<platform::HttpHeader>& headers,
    const platform::HttpStreamSettings& exchange, std::chrono::milliseconds piece_wait, std::string& first) {
    std::string url = build.url;
    for (int asked = 1;; ++asked) {
        auto opened = TRY(client.open_stream(platform::HttpRequest{"GET", url, headers, std::nullopt}, exchange), [&](auto&& e) { return DownloadError{DownloadFault::failed, e.text}; });
        auto head_bytes = TRY(await_head(*opened, piece_wait));
        const auto& head = *(opened)->head();
        std::optional<std::string> next;
        bool refused = false;
        if (is_followed_status(head.status)) {
            for (const auto& header : head.headers) {
                if (header.name != "location") continue;
                auto base_url = base::parse_web_url(url);
                if (!base_url) break;
                if (auto resolved = base::resolve_web_url(*base_url, header.value)) {
                    // A build tied to a list of hosts goes nowhere else, plain
                    // http included; one that takes any https host does not
                    // follow another scheme.
                    if (resolved->scheme == "https" && allowed_host(build, resolved->host))
                        next = base::web_url_text(*resolved);
                    else
                        refused = !build.any_https_host;
                }
                break;
            }
        }
        if (refused) return std::unexpected(DownloadError{DownloadFault::host, {}});
        if (!next || asked >= *build.https_chain) {
            first = std::move(head_bytes);
            return std::move(opened);
        }
        url = std::move(*next);
    }
}

std::optional<std::uint64_t> declared_length(const platform::HttpStreamHead& head) {
    for (const auto& header : head.headers) {
        if (header.name != "content-length") continue;
        const std::string_view value = header.value;
        if (value.empty() || value.size() > 19 || value.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        return std::stoull(std::string(value));
    }
    return std::nullopt;
}

// The body into `out` after `received` bytes already taken; a byte past the
// size is neither hashed nor written. `taken` hears the new count after
// every piece and may stop the reading.
std::expected<void, DownloadError> stream_body(platform::HttpStream& stream, std::string first,
                                               const BuildDownload& build, const platform::UniqueFd& out,
                                               platform::Sha256Hasher& hasher, std::uint64_t& received,
                                               std::chrono::milliseconds piece_wait,
                                               const std::function<bool(std::uint64_t)>& taken) {
    const std::uint64_t bound = build.size != 0 ? build.size : build.max_size;
    auto take = [&](std::string_view piece) -> std::expected<void, DownloadError> {
        if (piece.empty()) return {};
        if (build.cancelled && build.cancelled()) return std::unexpected(DownloadError{DownloadFault::cancelled, {}});
        if (piece.size() > bound - received) return std::unexpected(DownloadError{DownloadFault::too_big, {}});
        received += piece.size();
        hasher.update(piece);
        if (auto written = platform::write_all(out, piece); !written) return file_failure(written.error());
        if (!taken(received)) return std::unexpected(DownloadError{DownloadFault::cut, {}});
        return {};
    };
    if (auto first_taken = take(first); !first_taken) return first_taken;
    while (!stream.finished()) {
        auto piece = stream.next(piece_wait);
        if (!piece) return transport_failure(piece.error());
        if (auto piece_taken = take(*piece); !piece_taken) return piece_taken;
    }
    if (auto flushed = platform::flush_to_disk(out); !flushed) return file_failure(flushed.error());
    return {};
}

std::expected<void, DownloadError> judged_digest(const BuildDownload& build, std::uint64_t received,
                                                 platform::Sha256Hasher& hasher) {
    if (build.size != 0 && received != build.size)
        return std::unexpected(DownloadError{DownloadFault::incomplete, {}});
    const auto digest = hasher.finish();
    if (base::to_hex(std::span<const std::uint8_t>(digest)) != build.sha256)
        return std::unexpected(DownloadError{DownloadFault::checksum, {}});
    return {};
}

std::error_code not_a_file(platform::NodeKind kind) {
    return std::make_error_code(kind == platform::NodeKind::folder ? std::errc::is_a_directory
                                                                   : std::errc::invalid_argument);
}

// Feeds what a regular file holds to the hasher; its size.
std::expected<std::uint64_t, DownloadError> rehash(const platform::UniqueFd& file, platform::Sha256Hasher& hasher) {
    std::uint64_t count = 0;
    for (;;) {
        auto piece = TRY(platform::read_at(file, count, kRehashPiece), [&](auto&& e) { return DownloadError{DownloadFault::file, base::io_error_text(e)}; });
        if (piece.empty()) return count;
        hasher.update(piece);
        count += piece.size();
    }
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
    settings.timeout = build.time_limit;
    auto client = platform::make_http_client(settings);
    if (!client) return std::unexpected(DownloadError{DownloadFault::client, "No se pudo preparar el cliente HTTP"});
    platform::HttpStreamSettings exchange;
    exchange.connect_timeout = build.time_limit;
    exchange.total_timeout = build.time_limit;
    std::unique_ptr<platform::HttpStream> opened;
    std::string head_bytes;
    if (build.https_chain) {
        auto followed = TRY(open_following_https(*client, build, {}, exchange, kPieceWait, head_bytes));
        opened = std::move(followed);
    } else {
        exchange.max_redirects = kBuildDownloadRedirects;
        auto started = TRY(client->open_stream(platform::HttpRequest{"GET", build.url, {}, std::nullopt}, exchange), [&](auto&& e) { return DownloadError{DownloadFault::failed, e.text}; });
        opened = std::move(started);
    }
    auto& stream = *opened;

    // Nothing is written before the final answer's head is judged.
    auto first = TRY(judged_head(stream, build, kPieceWait));
    first = head_bytes + first;
    std::uint64_t total = build.size;
    if (build.size == 0) {
        const auto declared = declared_length(*stream.head());
        if (declared && *declared > build.max_size) return std::unexpected(DownloadError{DownloadFault::too_big, {}});
        total = declared.value_or(0);
        if (total != 0) progress(0, 0, total);
    }

    auto folder = platform::open_folder_by_path(file.parent_path().string());
    if (!folder) return file_failure(folder.error());
    auto out = platform::create_exclusive_at(*folder, file.filename().string());
    if (!out) return file_failure(out.error());

    platform::Sha256Hasher hasher;
    std::uint64_t received = 0;
    std::uint64_t last_percentage = 0;
    auto percentages = [&](std::uint64_t count) {
        const std::uint64_t percentage = total == 0 ? 0 : std::min<std::uint64_t>(count * 100 / total, 100);
        if (percentage != last_percentage) {
            last_percentage = percentage;
            progress(0, count, total);
        }
        return true;
    };
    if (auto body = stream_body(stream, std::move(first), build, *out, hasher, received, kPieceWait, percentages);
        !body)
        return body;
    progress(1, received, total);
    return judged_digest(build, received, hasher);
}

std::expected<void, DownloadError> download_build(const BuildDownload& build, const std::filesystem::path& file,
                                                  const platform::HttpClientSettings& transport,
                                                  const DownloadResume& resume) {
    auto folder = platform::open_folder_by_path(file.parent_path().string());
    if (!folder) return file_failure(folder.error());
    const std::string name = file.filename().string();

    std::optional<platform::Sha256Hasher> hasher(std::in_place);
    std::uint64_t received = 0;
    if (auto held = platform::open_for_read_at(*folder, name)) {
        auto info = platform::node_info(*held);
        if (!info) return file_failure(info.error());
        if (info->kind != platform::NodeKind::regular_file) return file_failure(not_a_file(info->kind));
        auto count = TRY(rehash(*held, *hasher));
        received = count;
    } else if (held.error() != std::errc::no_such_file_or_directory) {
        return file_failure(held.error());
    }
    if (received > build.size) {
        hasher.emplace();
        received = 0;
        if (auto emptied = platform::open_for_writing_at(*folder, name, true); !emptied)
            return file_failure(emptied.error());
    }
    if (received == build.size) return judged_digest(build, received, *hasher);

    auto client = platform::make_http_client(transport);
    if (!client) return std::unexpected(DownloadError{DownloadFault::client, "No se pudo preparar el cliente HTTP"});
    platform::HttpStreamSettings exchange;
    exchange.connect_timeout = resume.connect_timeout;
    std::vector<platform::HttpHeader> headers;
    if (received > 0) headers.push_back({"Range", "bytes=" + std::to_string(received) + "-"});
    std::unique_ptr<platform::HttpStream> opened;
    std::string head_bytes;
    if (build.https_chain) {
        auto followed = TRY(open_following_https(*client, build, headers, exchange, resume.piece_wait, head_bytes));
        opened = std::move(followed);
    } else {
        exchange.max_redirects = kBuildDownloadRedirects;
        auto started = TRY(client->open_stream(platform::HttpRequest{"GET", build.url, headers, std::nullopt}, exchange), [&](auto&& e) { return DownloadError{DownloadFault::failed, e.text}; });
        opened = std::move(started);
    }
    auto& stream = *opened;
    auto first = TRY(judged_head(stream, build, resume.piece_wait));
    first = head_bytes + first;

    // Only a partial answer continues the file; any other starts it over.
    const bool appending = stream.head()->status == 206;
    if (!appending && received > 0) {
        hasher.emplace();
        received = 0;
    }
    auto out = platform::open_for_writing_at(*folder, name, !appending);
    if (!out) return file_failure(out.error());
    auto info = platform::node_info(*out);
    if (!info) return file_failure(info.error());
        if (info->kind != platform::NodeKind::regular_file) return file_failure(not_a_file(info->kind));
    const auto on_piece = resume.on_piece ? resume.on_piece : [](std::uint64_t) { return true; };
    if (auto body = stream_body(stream, std::move(first), build, *out, *hasher, received, resume.piece_wait, on_piece);
        !body)
        return body;
    return judged_digest(build, received, *hasher);
}

}  // namespace savrun::core
