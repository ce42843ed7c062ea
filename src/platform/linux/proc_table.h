// The process table as /proc shows it (Linux only; used by the process layer).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <sys/types.h>

namespace savrun::platform::linux_proc {

struct ProcEntry {
    pid_t pid = 0;
    char state = '?';  // 'Z' for a process that ended and awaits its reaper
    pid_t ppid = 0;
    pid_t pgrp = 0;
    pid_t session = 0;
    std::uint64_t start_time = 0;  // clock ticks after boot; tells a reused pid apart
};

std::optional<ProcEntry> read_process(pid_t pid);
// Every process in view; entries that vanish while being read are left out.
std::vector<ProcEntry> read_process_table();

}  // namespace savrun::platform::linux_proc
