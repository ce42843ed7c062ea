#include "acp/server_pids.h"

namespace savrun::acp {

TextResult<std::uint32_t> AcpServerPids::start(const std::function<TextResult<std::uint32_t>()>& start) {
    std::lock_guard lock(mutex_);
    if (closing_) return std::unexpected(std::string("Savrun se está cerrando"));
    auto pid = SAVRUN_TRY(start());
    pids_.insert(pid);
    return pid;
}

bool AcpServerPids::remove(std::uint32_t pid, const std::function<void()>& while_locked) {
    std::lock_guard lock(mutex_);
    if (pids_.erase(pid) == 0) return false;
    if (while_locked) while_locked();
    return true;
}

std::vector<std::uint32_t> AcpServerPids::close(const std::function<void(std::uint32_t)>& while_locked) {
    std::lock_guard lock(mutex_);
    closing_ = true;
    std::vector<std::uint32_t> taken(pids_.begin(), pids_.end());
    pids_.clear();
    if (while_locked) {
        for (auto pid : taken) while_locked(pid);
    }
    return taken;
}

bool AcpServerPids::contains(std::uint32_t pid) const {
    std::lock_guard lock(mutex_);
    return pids_.contains(pid);
}

bool AcpServerPids::closing() const {
    std::lock_guard lock(mutex_);
    return closing_;
}

AcpServerPids& acp_server_pids() {
    static AcpServerPids registry;
    return registry;
}

}  // namespace savrun::acp
