// Per-account folders for the agents' own configuration and sign-in files:
// account scope/perfiles/<user id>/<profile name>.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/command.h"
#include "core/identity.h"

namespace savrun::core {

// At least one character, each "-" or a to z: the folder is always a direct
// child of the account's folder.
bool is_profile_name(std::string_view name);

// The folder of a named profile of the signed-in account; nothing is
// created or looked at on disk.
Result<std::filesystem::path> profile_dir(const Identity& identity, std::string_view name);

// Creates the account's "claude" and "codex" folders and answers
// ("CLAUDE_CONFIG_DIR", claude folder) then ("CODEX_HOME", codex folder).
Result<std::vector<std::pair<std::string, std::filesystem::path>>> profile_agent_env(const Identity& identity);

// Muse Code's command for the account, before its arguments: the child
// environment, the account's "muse" folder (created when missing) as
// working folder, HOME and USERPROFILE naming it, and no self-update.
// Used by both its sign-in and its runs.
Result<Command> muse_profile_env(const std::filesystem::path& program, const Identity& identity);

}  // namespace savrun::core
