// Antigravity reached through its ACP server: the folder, the switch that
// turns that route on, the server build's readiness and the account's
// sign-in token. These checks read the disk at every call and keep nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace savrun::acp {

namespace fs = std::filesystem;

// One build of the Antigravity ACP server: its two programs and their exact
// sizes.
struct AgyServerBuild {
    std::string_view version;
    std::string_view server_exe;
    std::uint64_t server_size;
    std::string_view harness_exe;
    std::uint64_t harness_size;
};

// The build the application uses.
inline constexpr AgyServerBuild kAgyServerBuild{"1.3.0", "agy_acp_server", 81'437'336, "localharness_external",
                                                145'548'952};

// <data folder>/agy-acp, or AGY_ACP_DATA_DIR_MISSING. Nothing is created.
Result<fs::path> agy_acp_dir();
// <agy-acp>/perfiles/<id with its letters in lower case>; the id must be UUID
// text, else AGY_ACP_PROFILE_IDENTITY_INVALID.
Result<fs::path> agy_acp_profile_dir(std::string_view user_id);
// <agy-acp>/servidor/<version>.
Result<fs::path> agy_acp_server_dir(std::string_view version);

// True while "activo" in the folder is a regular file itself: a folder or a
// symbolic link of that name does not count, nor does any failure.
bool agy_acp_enabled();

// The path of the build's server program when both programs have their exact
// sizes and the folder holds its ".completo" marker; none otherwise.
std::optional<fs::path> acp_server_ready(const AgyServerBuild& build);

// True when the account's "antigravity-acp/acp_token.json" is a regular file
// larger than 16 bytes; false for an id that is not UUID text and on any
// failure.
bool agy_acp_token_present(std::string_view user_id);

}  // namespace savrun::acp
