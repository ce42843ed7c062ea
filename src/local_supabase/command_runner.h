// The one runner of the local backend's short commands (docker, psql inside
// the database container, the vendor's tool for its version and status): a
// time-out, at most 8 MiB kept per output stream, optional bytes fed to the
// standard input, and the child listed in the local backend's registry so
// that the exit flow can kill it. Blocking: called from blocking jobs only.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "local_supabase/shutdown_marks.h"

namespace savrun::local_supabase {

// Bytes kept of each output stream; what a child writes past them is never
// read, and its writes fail once the pipe is closed.
inline constexpr std::size_t kLocalOutputCap = 8 * 1024 * 1024;

struct LocalCommandOutput {
    std::string stdout_text;  // UTF-8, ill-formed sequences replaced by U+FFFD
    std::string stderr_text;
    // The process's exit code; 128 + N when signal N ended it. Callers judge
    // it: the runner never does.
    std::int32_t exit_code = 0;
};

struct LocalCommand {
    std::filesystem::path program;
    std::vector<std::string> args;
    // The engine the child talks to: the only DOCKER_HOST it sees.
    std::optional<std::string> docker_host;
    // Fed to the standard input, which is then closed; without them the
    // standard input is /dev/null.
    std::optional<std::string> stdin_bytes;
    std::chrono::nanoseconds timeout{std::chrono::seconds(10)};

    LocalCommand(std::filesystem::path program, std::vector<std::string> args, std::chrono::nanoseconds timeout)
        : program(std::move(program)), args(std::move(args)), timeout(timeout) {}
};

// Starts the command as a process-group leader in the child environment of
// the local backend (configure_local_child_env), registered in `pids` under
// the lock in which it is created, and waits for its end. Failures:
// "Savrun se está cerrando" (no code) once the registry is closing, with
// nothing started; LOCAL_SB_PROCESS_SPAWN_FAILED when it cannot start;
// LOCAL_SB_PROCESS_FAILED when its end cannot be observed;
// LOCAL_SB_PROCESS_TIMEOUT past the time-out (the process is killed, its
// output dropped). A non-zero exit code is an answer, not a failure.
Result<LocalCommandOutput> run_local_command(LocalSbPids& pids, const LocalCommand& command);

}  // namespace savrun::local_supabase
