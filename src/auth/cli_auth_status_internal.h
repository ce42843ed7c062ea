// The parts of auth/cli_auth_status.h that only the auth code and its tests
// use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/cli_auth_status.h"

namespace savrun::auth {

// The authMethod Claude Code reports when it is signed in with a Claude
// subscription (the vendor's consumer site).
inline constexpr std::string_view kClaudeSubscriptionMethod = "claude.ai";

// Standard output, a line feed, standard error (invalid UTF-8 replaced).
std::string combine_cli_output(const core::CliOutput& output);

}  // namespace savrun::auth
