// The application's own update: a release manifest ("latest.json") names
// the newest version and, per target, the package's address and its
// minisign signature. The package, a gzip'd tar of the installed tree, is
// verified against the configured public key while it downloads, and its
// signature's trusted comment must name the manifest's version
// ("version:<version>" among its blank-separated fields). Installing
// unpacks it beside the installed tree and swaps the two with renames.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/http.h"

namespace savrun::platform {

inline constexpr std::string_view kUpdateTarget = "linux-x86_64";

struct UpdaterConfig {
    std::vector<std::string> endpoints;  // manifest addresses, tried in order
    std::string pubkey;                  // minisign public key (".pub" text or its base64)
    bool require_signed_version = true;
    std::string current_version;
    std::shared_ptr<HttpClient> client;
};

struct UpdateRelease {
    std::string version;
    std::string date;
    std::string body;  // release notes, may be empty
    std::string url;
    std::string signature;
};

// "1.2.10" above "1.2.9"; a pre-release ("1.3.0-rc.1") below its release.
// Negative, zero or positive; none when either is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// The release a manifest offers for this target when it is newer than the
// current version; none otherwise. The first endpoint that answers decides.
Result<std::optional<UpdateRelease>> check_for_update(const UpdaterConfig& config);

struct DownloadEvent {
    enum class Kind { started, progress, finished } kind;
    std::optional<std::uint64_t> content_length;  // started
    std::uint64_t chunk_length = 0;               // progress
};

// Streams the package into `file` (0600, replaced), checking its signature
// as it arrives. On any failure, a bad signature included, the file is
// removed and the failure's text answered.
Result<void> download_update(const UpdaterConfig& config, const UpdateRelease& release,
                             const std::filesystem::path& file,
                             const std::function<void(const DownloadEvent&)>& on_event);

// Unpacks a package into a folder that it creates; the caller removes that
// folder whole when it fails. The application's one archive reader, with
// its rules and caps, is the unpacker; no other program unpacks.
using UpdateUnpacker =
    std::function<Result<void>(const std::filesystem::path& package, const std::filesystem::path& into)>;

// Unpacks `package` with `unpack` into a new folder beside `tree`, checks
// that it holds `executable_name`, and swaps it in; on failure the old tree
// is left whole.
Result<void> install_update(const std::filesystem::path& package, const std::filesystem::path& tree,
                            const std::string& executable_name, const UpdateUnpacker& unpack);

}  // namespace savrun::platform
