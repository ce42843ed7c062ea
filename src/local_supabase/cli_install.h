// The backend vendor's command-line tool, version 2.102.0, installed by the
// application into its tools folder: downloaded over HTTPS, checked against
// its pinned SHA-256, its executables unpacked into a staging folder and
// moved into place ("supabase-go" first, so that a new "supabase" exists
// only beside its new companion).
#pragma once

#include <array>
#include <atomic>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "local_supabase/setup_events.h"
#include "local_supabase/shutdown_marks.h"
#include "platform/http.h"

namespace savrun::local_supabase {

inline constexpr std::string_view kSupabaseCliVersion = "2.102.0";
inline constexpr std::string_view kSupabaseCliArchive = "supabase_2.102.0_linux_amd64.tar.gz";
// The only files taken from the archive, in the order they are put in place.
inline constexpr std::array<std::string_view, 2> kSupabaseCliFiles = {"supabase-go", "supabase"};
// Largest archive accepted, declared or received.
inline constexpr std::uint64_t kCliDownloadLimit = 167'772'160;
// Most bytes written for one executable.
inline constexpr std::uint64_t kCliEntryLimit = 503'316'480;

// Where the archive comes from and what it must hash to.
struct CliRelease {
    std::string url;
    // Lower- or upper-case hexadecimal; empty refuses every download.
    std::string sha256;
};

// The build's release: its base address and digest are build settings,
// by default github.com and the published archive's digest.
CliRelease supabase_cli_release();

// "supabase" in the install folder "supabase-2.102.0" of the tools folder;
// none without one.
std::optional<std::filesystem::path> supabase_cli_path(const std::optional<std::filesystem::path>& tools_dir);

// Yes only when the tool and "supabase-go" beside it are files and
// "--version" prints exactly "2.102.0" (20 seconds at most).
bool cli_answers_version(LocalSbPids& pids, const std::optional<std::filesystem::path>& tool);

struct CliInstall {
    std::optional<std::filesystem::path> tools_dir;
    CliRelease release;
    platform::HttpClientSettings transport;
    // SETUP_CANCEL, looked at as each piece of the download arrives.
    const std::atomic<bool>* cancel = nullptr;
    // Step "supabase", status "running": the download's percentages and
    // "Verificando la descarga".
    LocalSbProgress progress;
};

// Blocking: the whole installation. Failures are the LOCAL_SB_* texts of
// the download, the check, the unpacking and the move into place.
Result<void> install_supabase_cli(const CliInstall& install);

// The wanted executables of a tar.gz into `staging`: only regular files
// whose whole path is one plain name, the first of each name, at most
// kCliEntryLimit bytes each, mode 0755. LOCAL_SB_DOWNLOAD_NO_BINARIES when
// one is missing.
Result<void> unpack_cli_archive(const std::filesystem::path& archive, std::span<const std::string_view> wanted,
                                const std::filesystem::path& staging);

// The set-up's failure when the tool's path cannot be formed after the
// installation.
base::AppError tools_dir_missing_error();

}  // namespace savrun::local_supabase
