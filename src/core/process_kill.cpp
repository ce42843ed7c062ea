#include "core/process_kill.h"

#include <chrono>
#include <string>

namespace savrun::core {

namespace {

// SIGKILL cannot be refused; a tree still alive after this long is stuck in
// the kernel and reported instead of holding up an account switch forever.
constexpr std::chrono::milliseconds kKillPatience{10'000};

}  // namespace

Result<PendingKill> start_kill_tree(std::uint32_t pid) {
    auto started = TRY(platform::start_tree_kill(static_cast<platform::ProcessId>(pid)), [&](auto&& e) { return base::AppError::plain("No se pudo iniciar taskkill para " + std::to_string(pid) + ": " +
                                                     base::io_error_text(e)); });
    return PendingKill{pid, std::make_shared<platform::PendingTreeKill>(std::move(started))};
}

Result<void> wait_kill_tree(PendingKill pending) {
    if (!pending.kill) return {};
    auto err = platform::wait_tree_kill(std::move(*pending.kill), kKillPatience);
    if (!err) return {};
    auto pid = std::to_string(pending.pid);
    if (err == std::errc::timed_out)
        return std::unexpected(
            base::AppError::plain("No se pudo terminar el árbol " + pid + ": procesos del árbol siguen en ejecución"));
    return std::unexpected(
        base::AppError::plain("No se pudo esperar a taskkill para " + pid + ": " + base::io_error_text(err)));
}

Result<void> kill_tree_and_wait(std::uint32_t pid) {
    auto pending = TRY(start_kill_tree(pid));
    return wait_kill_tree(std::move(pending));
}

}  // namespace savrun::core
