#include "core/pid_registry.h"

#include "platform/process_tree.h"

namespace savrun::core {

Result<std::uint32_t> PidRegistry::start(const std::function<Result<std::uint32_t>()>& create) {
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return taking_ == 0; });
        if (closing_) return std::unexpected(base::AppError::plain("Savrun se está cerrando"));
        ++starting_;
    }
    // A start takes a while (a control group, the child's exec): the others
    // do not wait for it. Nobody else can reap the child before it is
    // registered below, since only its owner does, once this returns.
    struct Ended {
        PidRegistry& registry;
        ~Ended() {
            std::lock_guard lock(registry.mutex_);
            --registry.starting_;
            registry.changed_.notify_all();
        }
    } ended{*this};
    auto pid = TRY(create());
    std::lock_guard lock(mutex_);
    pids_.insert(pid);
    return pid;
}

bool PidRegistry::remove(std::uint32_t pid, const std::function<void()>& while_locked) {
    std::lock_guard lock(mutex_);
    if (pids_.erase(pid) == 0) return false;
    if (while_locked) while_locked();
    return true;
}

Result<std::optional<int>> PidRegistry::try_reap(std::uint32_t pid) {
    std::lock_guard lock(mutex_);
    auto status = TRY(platform::try_reap(static_cast<platform::ProcessId>(pid)), [&](auto&& e) { return base::AppError::plain(base::io_error_text(e)); });
    if (status) pids_.erase(pid);
    return status;
}

Result<int> PidRegistry::wait(std::uint32_t pid) {
    for (;;) {
        if (auto err = platform::wait_until_exited(static_cast<platform::ProcessId>(pid)))
            return std::unexpected(base::AppError::plain(base::io_error_text(err)));
        auto status = TRY(try_reap(pid));
        if (status) return *status;
    }
}

std::vector<std::uint32_t> PidRegistry::take(bool set_closing, const std::function<void(std::uint32_t)>& while_locked) {
    std::unique_lock lock(mutex_);
    if (set_closing) closing_ = true;
    ++taking_;
    changed_.wait(lock, [this] { return starting_ == 0; });
    --taking_;
    std::vector<std::uint32_t> taken(pids_.begin(), pids_.end());
    pids_.clear();
    if (while_locked) {
        for (auto pid : taken) while_locked(pid);
    }
    changed_.notify_all();
    return taken;
}

bool PidRegistry::contains(std::uint32_t pid) const {
    std::lock_guard lock(mutex_);
    return pids_.contains(pid);
}

bool PidRegistry::closing() const {
    std::lock_guard lock(mutex_);
    return closing_;
}

}  // namespace savrun::core
