// The environment of the local backend's children: docker and the backend
// vendor's command-line tool. Docker gets the application's environment;
// the vendor's tool only a short list; neither ever sees the application's
// own Docker settings or a variable of the vendor's kind, so the engine they
// talk to is always the one handed over here.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "core/command.h"
#include "local_supabase/shutdown_marks.h"
#include "platform/process.h"

namespace savrun::local_supabase {

// VENDOR_TOOL_ENV: what the vendor's tool may receive, compared upper-cased.
inline constexpr std::array<std::string_view, 29> kVendorToolEnv = {
    "PATH",         "PATHEXT",      "SYSTEMROOT",        "WINDIR",      "COMSPEC",     "TEMP",
    "TMP",          "TMPDIR",       "USERPROFILE",       "HOME",        "HOMEDRIVE",   "HOMEPATH",
    "APPDATA",      "LOCALAPPDATA", "PROGRAMDATA",       "PROGRAMFILES", "PROGRAMFILES(X86)",
    "PROGRAMW6432", "USERNAME",     "USER",              "LOGNAME",     "LANG",        "LC_ALL",
    "SHELL",        "HTTP_PROXY",   "HTTPS_PROXY",       "NO_PROXY",    "SSL_CERT_FILE", "SSL_CERT_DIR",
};

// The vendor's tool: a program whose file name begins with "supabase" in
// any letter case.
bool is_vendor_tool(const std::filesystem::path& program);

// Prepares the command's environment and creation flags on top of the child
// environment of every process (core::apply_child_env): docker inherits
// everything else of the application's environment; the vendor's tool keeps
// only `kVendorToolEnv`; both lose every variable whose name begins with
// "SUPABASE_" (any case) and DOCKER_HOST and DOCKER_CONTEXT; then DOCKER_HOST
// is `docker_host` when one is given. No console.
void configure_local_child_env(core::Command& command, const std::filesystem::path& program,
                               std::optional<std::string_view> docker_host);

struct LocalChild {
    std::uint32_t pid;
    platform::SpawnedChild child;
};

// Starts the command under `pids` with its output piped and its input piped
// when `pipe_stdin` (else /dev/null). Its tree is found whole by the exit
// flow's kill, and what is left of it is stopped when the child is reaped,
// so no descendant keeps a pipe. A failure to start is `refused`'s error.
Result<LocalChild> spawn_local_child(LocalSbPids& pids, core::Command& command, bool pipe_stdin,
                                     const std::function<base::AppError(const std::error_code&)>& refused);

}  // namespace savrun::local_supabase
