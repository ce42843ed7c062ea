// Starting and waiting for child processes: the one place that talks to the
// system's process creation. Callers hand over the exact program, argument
// vector and environment; nothing is looked up or inherited implicitly.
#pragma once

#include <expected>
#include <optional>
#include <span>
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

// The size a pseudo-terminal reports to the program attached to it.
struct TerminalSize {
    unsigned short columns = 80;
    unsigned short rows = 24;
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
    // Attached to a new pseudo-terminal of this size instead: the child
    // leads a session of its own with the terminal as its controlling one
    // and as its three standard streams (the modes above are not used).
    std::optional<TerminalSize> terminal;
};

struct SpawnedChild {
    ProcessId pid = -1;
    UniqueFd stdin_fd;   // write end, when piped; the terminal's input with a terminal
    UniqueFd stdout_fd;  // read end, when piped; the terminal's output with a terminal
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

// One read of a child's output (a pipe or a pseudo-terminal) that can be cut
// short, since closing a descriptor does not wake a blocked reader: waits
// until the output has bytes or ends, or `wake_fd` becomes readable. The
// count read, or 0 at the end: the stream ended (for a terminal, a read
// failing with EIO: no program is left on it), or, once woken, nothing more
// waits in it. Reads interrupted by a signal are retried.
std::expected<std::size_t, std::error_code> read_unless_woken(int fd, int wake_fd, std::span<char> into);

// Opens a pipe whose two ends are close-on-exec and numbered above 2.
std::expected<std::pair<UniqueFd, UniqueFd>, std::error_code> make_pipe();

}  // namespace savrun::platform
