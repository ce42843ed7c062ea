// Starting and waiting for child processes: the one place that talks to the
// system's process creation. Callers hand over the exact program, argument
// vector and environment; nothing is looked up or inherited implicitly.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/unique_fd.h"

namespace savrun::platform {

// A process id as the system gives it (pid_t on this system).
using ProcessId = int;

enum class StdioMode {
    Inherit,  // the application's own stream
    Null,     // /dev/null
    Pipe,     // a pipe whose other end the caller receives
};

struct SpawnSpec {
    std::string program;               // a path; never searched along PATH
    std::vector<std::string> argv;     // argv[0] included
    std::vector<std::string> envp;     // "NAME=value" entries, passed exactly
    std::optional<std::string> cwd;
    bool own_process_group = false;    // the child leads a new process group
    // The child and every descendant that keeps its environment carry a mark
    // of this tree ("SAVRUN_ARBOL=…", replacing one in `envp`), so that a
    // tree kill (platform/process_tree.h) finds even the members that left
    // the group and lost their parent chain.
    bool mark_tree = false;
    StdioMode stdin_mode = StdioMode::Inherit;
    StdioMode stdout_mode = StdioMode::Inherit;
    StdioMode stderr_mode = StdioMode::Inherit;
};

struct SpawnedChild {
    ProcessId pid = -1;
    UniqueFd stdin_fd;   // write end, when piped
    UniqueFd stdout_fd;  // read end, when piped
    UniqueFd stderr_fd;  // read end, when piped
};

// Starts the child. Only descriptors 0 to 2 reach it: every other descriptor
// of the application is closed in the child whether or not it was opened
// close-on-exec. A program that cannot be executed is an error here, not a
// child that exits.
std::expected<SpawnedChild, std::error_code> spawn(const SpawnSpec& spec);

// Waits for the child to end and reaps it; the result is the raw wait status.
std::expected<int, std::error_code> wait_for_exit(ProcessId pid);

// The exit code of a wait status; a child ended by signal N gives 128 + N.
int exit_code_of(int wait_status);

// Opens a pipe whose two ends are close-on-exec and numbered above 2.
std::expected<std::pair<UniqueFd, UniqueFd>, std::error_code> make_pipe();

}  // namespace savrun::platform
