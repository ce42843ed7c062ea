// The steps of Antigravity's ACP folders and switch (acp/agy_acp.h): their
// own, the install's, the ACP commands' and their tests', no other
// subsystem's.
#pragma once

#include "acp/agy_acp.h"

namespace savrun::acp {

// The server's settings for every account: personal OAuth sign-in.
inline constexpr std::string_view kAgyAcpSettings = "{\"auth\":{\"type\":\"oauth-personal\"}}\n";

// The size of the vendor's download of kAgyServerVersion.
inline constexpr std::uint64_t kAgyServerDownloadBytes = 124'509'787;

// The path of the build's server program when both programs have their exact
// sizes and the folder holds its ".completo" marker; none otherwise.
std::optional<fs::path> acp_server_ready(const AgyServerBuild& build);
// The same for this system's build, none without one.
std::optional<fs::path> acp_server_ready(const std::optional<AgyServerBuild>& build);

// ACP_PLATFORM_UNSUPPORTED: this system has no build of the server.
base::AppError agy_acp_platform_unsupported();

// <agy-acp>/servidor/<version>.
Result<fs::path> agy_acp_server_dir(std::string_view version);

// The per-user temporary folder every server process gets (made 0700 when
// missing; not created here).
fs::path agy_acp_temp_dir();

// The system's text of a failed atomic write (its "detalle"), else its
// message: what the feature answers for its file writes.
std::string write_failure_text(const base::AppError& error);

}  // namespace savrun::acp
