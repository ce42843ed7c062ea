// The process table as /proc shows it (Linux only; used by the process layer).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include <system_error>

#include "platform/unique_fd.h"

namespace savrun::platform::linux_proc {

struct ProcEntry {
    pid_t pid = 0;
    char state = '?';  // 'Z' for a process that ended and awaits its reaper
    pid_t ppid = 0;
    pid_t pgrp = 0;
    pid_t session = 0;
    std::uint64_t start_time = 0;  // clock ticks after boot; tells a reused pid apart
    std::string name;              // the short program name the kernel keeps (at most 15 bytes)
};

std::optional<ProcEntry> read_process(pid_t pid);
// Every process in view; entries that vanish while being read are left out.
std::vector<ProcEntry> read_process_table();

// Why the numeric entries of /proc could not all be listed.
enum class ListFailure { NotOpened, Incomplete };
// The ids of every process in view, in the order /proc lists them.
std::expected<std::vector<pid_t>, ListFailure> list_process_ids();

// The user a process runs as (the owner of its /proc folder), or errno.
std::expected<uid_t, int> read_owner_uid(pid_t pid);
// The program file a process runs ("exe"), or errno: ENOENT for a process
// that is gone or has none (a kernel thread, a zombie).
std::expected<std::string, int> read_image_path(pid_t pid);
// The NUL-separated pieces of "cmdline", or the error: ENOENT/ESRCH for a
// process that is gone, too_large past `max_bytes`.
std::expected<std::vector<std::string>, std::error_code> read_arguments(pid_t pid, std::size_t max_bytes);

// A pidfd for `pid`, or -1 with errno set.
int open_pidfd(pid_t pid);
// Sends `sig` through a pidfd; a process that has ended is no error.
void signal_pidfd(int pidfd, int sig);
// A pidfd for the process seen as `entry`, kept only when the pid still
// names it (same start time), so that a reused pid is never signalled.
UniqueFd open_verified(const ProcEntry& entry);

}  // namespace savrun::platform::linux_proc
