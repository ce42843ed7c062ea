#include "platform/process_inventory.h"

#include <cerrno>
#include <signal.h>
#include <unistd.h>

#include "base/error.h"
#include "platform/linux/proc_table.h"
#include "platform/small_file.h"

namespace savrun::platform {

namespace {

using View = InventoriedProcess::View;

bool gone(int err) { return err == ENOENT || err == ESRCH; }

// Whether the process ended meanwhile: no longer listed, or a zombie.
bool ended(pid_t pid) {
    auto now = linux_proc::read_process(pid);
    return !now || now->state == 'Z' || now->state == 'X';
}

InventoriedProcess look_at(pid_t pid, uid_t own_uid) {
    InventoriedProcess out;
    out.pid = static_cast<std::uint32_t>(pid);
    auto entry = linux_proc::read_process(pid);
    if (!entry) {
        out.view = ::kill(pid, 0) != 0 && errno == ESRCH ? View::Ended : View::NotOpened;
        return out;
    }
    out.name = entry->name;
    if (entry->state == 'Z' || entry->state == 'X') {
        out.view = View::Ended;
        return out;
    }
    auto uid = linux_proc::read_owner_uid(pid);
    if (!uid) {
        out.view = gone(uid.error()) ? View::Ended : View::OwnerUnknown;
        return out;
    }
    // Other users' processes are left before anything they run is read.
    if (*uid != own_uid) {
        out.view = View::OtherUser;
        return out;
    }
    auto image = linux_proc::read_image_path(pid);
    if (!image) {
        // No program file: gone, a zombie, or a kernel thread (which runs
        // no program of the user's).
        out.view = gone(image.error()) ? View::Ended : (ended(pid) ? View::Ended : View::Unverifiable);
        return out;
    }
    auto arguments = linux_proc::read_arguments(pid, kInventoryArgumentsMaxBytes);
    if (!arguments) {
        const auto err = arguments.error();
        const bool vanished = err.category() == std::system_category() && gone(err.value());
        out.view = vanished || ended(pid) ? View::Ended : View::Unverifiable;
        return out;
    }
    out.image_path = std::move(*image);
    out.arguments = std::move(*arguments);
    return out;
}

}  // namespace

InventoryResult inventory_processes() {
    auto pids = TRY(linux_proc::list_process_ids(), [&](auto&& e) { return e == linux_proc::ListFailure::NotOpened ? InventoryFailure::NotListed
                                                                                  : InventoryFailure::Incomplete; });
    const uid_t own_uid = ::getuid();
    const pid_t own_pid = ::getpid();
    std::vector<InventoriedProcess> out;
    out.reserve(pids.size());
    for (const auto pid : pids) {
        if (pid == own_pid) continue;
        out.push_back(look_at(pid, own_uid));
    }
    return out;
}

}  // namespace savrun::platform
