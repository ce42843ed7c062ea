#include "platform/process_stop.h"

#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "platform/linux/proc_table.h"

namespace savrun::platform {

std::expected<std::size_t, std::error_code> kill_own_processes_named(std::string_view program_name) {
    if (program_name.empty()) return 0;
    auto pids = linux_proc::list_process_ids();
    if (!pids) return std::unexpected(std::make_error_code(std::errc::io_error));
    const uid_t own_uid = ::getuid();
    const pid_t own_pid = ::getpid();
    std::size_t killed = 0;
    for (const auto pid : *pids) {
        if (pid == own_pid) continue;
        auto entry = linux_proc::read_process(pid);
        if (!entry || entry->state == 'Z' || entry->state == 'X') continue;
        // Held before the process is looked at: if the pid is reused after
        // this, the signal goes to the ended process and does nothing.
        auto pidfd = linux_proc::open_verified(*entry);
        if (!pidfd) continue;
        auto uid = linux_proc::read_owner_uid(pid);
        if (!uid || *uid != own_uid) continue;
        auto image = linux_proc::read_image_path(pid);
        if (!image || std::filesystem::path(*image).filename().native() != program_name) continue;
        linux_proc::signal_pidfd(pidfd.get(), SIGKILL);
        ++killed;
    }
    return killed;
}

}  // namespace savrun::platform
