// Stopping the user's own processes that run a program of a given name, as
// an uninstaller does before it removes the program.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>
#include <system_error>

namespace savrun::platform {

// Kills (SIGKILL) every process of this user, this one excepted, whose
// program file is named exactly `program_name` (its last path component,
// compared byte for byte: no pattern, no prefix). Other users' processes are
// never touched, nor one whose program cannot be read. Gives how many were
// signalled; fails only when the process list cannot be read.
std::expected<std::size_t, std::error_code> kill_own_processes_named(std::string_view program_name);

}  // namespace savrun::platform
