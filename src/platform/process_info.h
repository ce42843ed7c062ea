// Facts about the running process.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace savrun::platform {

// The command line the process was started with, program path first; empty
// when it cannot be read.
std::vector<std::string> own_command_line();

// The process's own environment as "NAME=value" entries, in its order, read
// at the call.
std::vector<std::string> own_environment();

// The running executable's file with every link resolved; the unresolved
// path the system reports when resolving fails.
std::expected<std::string, std::error_code> own_executable_path();

// Replaces this process with a fresh start of its own executable with `args`
// (program path first) and the current environment. Returns only on failure.
std::error_code restart_own_executable(const std::vector<std::string>& args);
// The same with the program file named: after an update has swapped the
// installed folder, the running file is no longer where it was started from.
std::error_code restart_executable(const std::string& program, const std::vector<std::string>& args);

// The number of the user this process runs as, for names of per-user
// folders in shared places.
unsigned own_user_id();

// Flushes standard output and error and ends the process with `status` at
// once: no destructors, no other thread waited for.
[[noreturn]] void end_process_now(int status);

}  // namespace savrun::platform
