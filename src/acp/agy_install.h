// Installing the Antigravity ACP server build: the verified download from
// the vendor's host, its two programs taken out of the zip by exact name and
// size, and the swap that brings them into place with the ".completo"
// marker. One installation at a time across the user's processes: a second
// caller waits for the first, then finds the build ready.
#pragma once

#include <filesystem>
#include <optional>

#include "acp/agy_acp.h"
#include "base/error.h"
#include "core/build_download.h"
#include "platform/http.h"

namespace savrun::acp {

// Installs `build` and answers its server program's path; a ready build
// answers at once with no progress and no request. Progress (stage, done,
// total): 0 before the request and per whole per cent, 1 when the body
// ended, 2 before unpacking, 3 when installed. Blocks the calling thread for
// the whole download (callers run it on a blocking job or their own
// thread). ACP_PLATFORM_UNSUPPORTED without a build for this system, or one
// without its digest or host. `transport` is the test seam of the download.
Result<std::filesystem::path> install_agy_acp_server(const std::optional<AgyServerBuild>& build,
                                                     const core::DownloadProgress& progress,
                                                     const platform::HttpClientSettings& transport = {});
Result<std::filesystem::path> install_agy_acp_server(const core::DownloadProgress& progress);

}  // namespace savrun::acp
