// Turning the path of an agent's program into a command ready to start.
//
// npm installs Claude Code and Codex behind ".cmd"/".bat" shims on Windows;
// started through a shim, a background query could open a terminal window,
// so a shim is replaced by the native program npm placed beside it, and an
// automatic query refuses to start while only the shim is there. On Linux
// npm's shims are links to scripts without such an extension: the path is
// used as it is.
#pragma once

#include <filesystem>
#include <optional>

#include "core/command.h"
#include "base/error.h"
#include "core/identity.h"

namespace savrun::core {

// The native program behind a Claude Code or Codex shim (the first existing
// regular file among npm's places for it); none for any other path.
std::optional<std::filesystem::path> native_program_for_shim(const std::filesystem::path& program);

// The native program when there is one, else the path unchanged, with the
// child environment and the temporary folder as working folder. A replaced
// Codex shim also tells Codex that npm manages it and where its package is.
Command agent_cli_command(const std::filesystem::path& program);

// The same with the account's profile environment added, for automatic
// queries: the profile's failure, or AGENTS_QUERY_SUSPENDED while the
// program is still a shim.
Result<Command> agent_query_command(const std::filesystem::path& program,
                                          const std::optional<Identity>& identity);

}  // namespace savrun::core
