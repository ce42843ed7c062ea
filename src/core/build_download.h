// The verified download of a build: streamed over HTTPS from its own host,
// checked against its size and SHA-256 as it arrives, written to a new file.
// Failures carry what went wrong; each installer words them itself.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/http.h"

namespace savrun::core {

inline constexpr std::chrono::seconds kBuildDownloadLimit{2'700};

// GitHub answers a release download from github.com with a redirect to one
// of these hosts.
inline constexpr std::array<std::string_view, 2> kGithubReleaseHosts = {"objects.githubusercontent.com",
                                                                        "release-assets.githubusercontent.com"};
inline constexpr int kBuildDownloadRedirects = 10;

struct BuildDownload {
    std::string url;
    // The hosts the final address may have (after redirects), lower case.
    std::vector<std::string> allowed_hosts;
    // 0: not known in advance. The answer may then hold at most `max_size`
    // bytes: a larger declared length fails before the file is made, and a
    // byte past it is neither hashed nor written.
    std::uint64_t size = 0;
    std::string sha256;  // compared byte for byte with the lower-case hex digest
    std::uint64_t max_size = 0;
    // Any https host will do (the digest alone vouches for the bytes).
    bool any_https_host = false;
    // Set: redirects are followed here, to https addresses only, with at
    // most this many addresses asked in one chain (the first included); a
    // redirect not followed is the answer, judged by its status. Each hop is
    // checked before it is asked: with a list of hosts, a redirect to any
    // other address (plain http included) fails (fault `host`) without a
    // request there.
    std::optional<int> https_chain;
    // The whole exchange's limit.
    std::chrono::seconds time_limit = kBuildDownloadLimit;
    // Asked as each piece arrives, before it is written: true stops the
    // download there (fault `cancelled`).
    std::function<bool()> cancelled;
};

enum class DownloadFault {
    client,      // the client could not be made (text alone)
    failed,      // no answer arrived
    host,        // the final address is not https on an allowed host
    status,      // the answer's status is outside 200-299
    file,        // creating, writing or flushing the file (text alone)
    cut,         // the body broke off
    too_big,     // more bytes than the size
    incomplete,  // fewer bytes than the size
    checksum,    // the digest differs
    cancelled,   // the caller's cancel check said so
};

struct DownloadError {
    DownloadFault fault;
    std::string text;          // the transport's or system's text, when there is one
    std::uint16_t status = 0;  // for `status`
};

// (phase, done, total): 0 before the request and at every new whole
// percentage, 1 once the body ended. When the size is not known in advance,
// `total` is the answer's declared length (0 when it declares none: then
// no percentage is reported).
using DownloadProgress = std::function<void(int, std::uint64_t, std::uint64_t)>;

// How one kind of download reports its failures: the three that say what
// was downloaded, and the codes of the rest, whose texts every download
// shares.
struct DownloadFailures {
    base::AppError failed;  // the request failed
    base::AppError host;    // it was sent elsewhere
    base::AppError status;  // an answer other than 200
    std::string_view cut, too_big, incomplete, checksum;
};

// A download's failure as the user sees it. The client's, the file's and a
// cancel's stay the transport's or system's plain text.
base::AppError download_failure(const DownloadError& error, DownloadFailures failures);

// Downloads into `file`, which must not exist yet. The final address is
// checked once the last answer's head arrived, before any byte is written;
// a byte past the size is neither hashed nor written. The file is closed on
// return, left in place on failure for the caller's clean-up.
std::expected<void, DownloadError> download_build(const BuildDownload& build, const std::filesystem::path& file,
                                                  const platform::HttpClientSettings& transport,
                                                  const DownloadProgress& progress);

// How a download continues a file an earlier one left (the file given is
// then the partial file itself, kept across failures).
struct DownloadResume {
    std::chrono::milliseconds connect_timeout{15'000};
    // The longest wait for data between two reads; the transfer as a whole
    // has no limit.
    std::chrono::milliseconds piece_wait{60'000};
    // After each piece written, the bytes the file now holds; false stops
    // the download there (fault `cut`, empty text) and keeps the file.
    std::function<bool(std::uint64_t)> on_piece;
};

// Continues `file` (created 0600 when absent; a link or a folder there is
// refused, never followed): what it holds is hashed again from disk; more
// than the size empties it; exactly the size is checked without a request;
// otherwise the rest is asked for with "Range: bytes=N-". A 206 answer is
// appended, any other 2xx answer replaces what the file held. The final
// address, the status, the size and the digest are judged as above. The
// file stays on every failure; the caller removes it when the check failed.
std::expected<void, DownloadError> download_build(const BuildDownload& build, const std::filesystem::path& file,
                                                  const platform::HttpClientSettings& transport,
                                                  const DownloadResume& resume);

// "<name> no está disponible para este sistema" (ACP_PLATFORM_UNSUPPORTED,
// param "agente"): no build for this system, or one without its digest or host.
base::AppError build_unavailable(std::string_view name);

// A build that may be downloaded: its digest and host are configured.
bool build_verifiable(std::string_view sha256, std::string_view host);

// The host of an https address as the URL parser gives it (lower case);
// none for another scheme or an address without a host.
std::optional<std::string> https_host(std::string_view url);

}  // namespace savrun::core
