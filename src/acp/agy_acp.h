// Antigravity reached through its ACP server: the folder, the switch that
// turns that route on, the server build's readiness, the account's sign-in
// token and the command that starts the server for an account. These checks
// read the disk at every call and keep nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/command.h"

namespace savrun::acp {

namespace fs = std::filesystem;

// The server version the application uses, also where no build exists for
// this system (the inventory shows it as "ACP 1.3.0").
inline constexpr std::string_view kAgyServerVersion = "1.3.0";

// One build of the Antigravity ACP server: where it is downloaded from, what
// the download must be, and its two programs with their exact sizes.
struct AgyServerBuild {
    std::string version{};
    std::string download_url{};   // https address of the zip
    std::string download_host{};  // the only host the download may come from
    std::string digest{};         // SHA-256 of the zip, 64 lower-case hex digits
    std::uint64_t download_size = 0;
    std::string server_exe{};
    std::uint64_t server_size = 0;
    std::string harness_exe{};
    std::uint64_t harness_size = 0;
};

// The build for this system. The vendor publishes the server for Windows
// only (a zip of ".exe" programs), so on Linux there is none: the route is
// reported unavailable and nothing is downloaded.
std::optional<AgyServerBuild> platform_agy_server_build();

// <data folder>/agy-acp, or AGY_ACP_DATA_DIR_MISSING. Nothing is created.
Result<fs::path> agy_acp_dir();
// <agy-acp>/perfiles/<id with its letters in lower case>; the id must be UUID
// text, else AGY_ACP_PROFILE_IDENTITY_INVALID.
Result<fs::path> agy_acp_profile_dir(std::string_view user_id);

// True while "activo" in the folder is a regular file itself: a folder or a
// symbolic link of that name does not count, nor does any failure.
bool agy_acp_enabled();

// True when the account's "antigravity-acp/acp_token.json" is a regular file
// larger than 16 bytes; false for an id that is not UUID text and on any
// failure.
bool agy_acp_token_present(std::string_view user_id);

// The command that starts the build's server for the account: the child
// environment, the account's profile folder as GEMINI_HOME and working
// folder, and the temporary folder above. Prepares the profile's
// "antigravity-acp" folder and its settings.json. AGY_ACP_NOT_INSTALLED while
// the build is not ready (or this system has none). Standard streams are the
// caller's to set.
Result<core::Command> agy_acp_command(const std::optional<AgyServerBuild>& build, std::string_view user_id);
Result<core::Command> agy_acp_command(std::string_view user_id);

}  // namespace savrun::acp
