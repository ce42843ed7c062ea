#include "core/profile_child.h"

#include <cerrno>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/agy_owner.h"
#include "core/process_kill.h"
#include "platform/process.h"
#include "platform/process_tree.h"

namespace savrun::core {

namespace {

constexpr const char* kUnverifiedTreeCleanup =
    "Falta verificar contención del árbol de agy en este sistema; no acreditar limpieza";

}  // namespace

ProfileChild::ProfileChild(ProfileSpawn spawned)
    : pid_(spawned.child.pid),
      stdin_(std::move(spawned.child.stdin_fd)),
      stdout_(std::move(spawned.child.stdout_fd)),
      stderr_(std::move(spawned.child.stderr_fd)),
      tracked_(std::move(spawned.tracked)) {}

ProfileChild::ProfileChild(ProfileChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      unregistered_(other.unregistered_),
      reaped_(other.reaped_),
      status_(other.status_),
      tracked_(std::move(other.tracked_)),
      exit_hook_(std::move(other.exit_hook_)) {}

ProfileChild& ProfileChild::operator=(ProfileChild&& other) noexcept {
    if (this != &other) {
        release();
        pid_ = std::exchange(other.pid_, -1);
        stdin_ = std::move(other.stdin_);
        stdout_ = std::move(other.stdout_);
        stderr_ = std::move(other.stderr_);
        unregistered_ = other.unregistered_;
        reaped_ = other.reaped_;
        status_ = other.status_;
        tracked_ = std::move(other.tracked_);
        exit_hook_ = std::move(other.exit_hook_);
    }
    return *this;
}

void ProfileChild::unregister() {
    if (unregistered_) return;
    profile_pids().remove(pid());
    unregistered_ = true;
}

void ProfileChild::run_exit_hook() {
    if (auto hook = std::exchange(exit_hook_, nullptr)) hook();
}

void ProfileChild::reap() {
    if (reaped_) return;
    ignore_failure(platform::try_reap(pid_), "an owner that already reaped it leaves nothing to reap");
    reaped_ = true;
}

std::expected<std::optional<std::uint32_t>, std::error_code> ProfileChild::observe_exit() {
    if (status_) return status_;
    auto seen = platform::peek_exit(pid_);
    if (!seen) return std::unexpected(seen.error());
    if (!*seen) return std::optional<std::uint32_t>();
    status_ = static_cast<std::uint32_t>(platform::exit_code_of(**seen));
    run_exit_hook();
    unregister();
    if (!tracked_) reap();
    return status_;
}

Result<std::optional<std::uint32_t>> ProfileChild::try_wait() {
    auto seen = observe_exit();
    if (!seen) return std::unexpected(base::AppError::plain(base::io_error_text(seen.error())));
    return *seen;
}

Result<std::uint32_t> ProfileChild::wait() {
    stdin_.reset();
    for (;;) {
        auto seen = TRY(try_wait());
        if (seen) return *seen;
        if (auto err = platform::wait_until_exited(pid_))
            return std::unexpected(base::AppError::plain(base::io_error_text(err)));
    }
}

void ProfileChild::release() {
    if (pid_ < 0) return;
    const auto id = pid();
    // An Antigravity tree may outlive its root; the root is not reaped yet,
    // so its pid still names it.
    if (tracked_) ignore_failure(kill_tree_and_wait(id), "a release reports nothing; the tree is killed again below if the root runs");

    auto seen = observe_exit();
    if (!seen && seen.error() == std::errc::no_child_process) {
        // Reaped elsewhere: the pid may already name another process, so
        // nothing is sent to it.
        run_exit_hook();
        unregister();
        reaped_ = true;
    } else if (!seen || !*seen) {
        ignore_failure(kill_tree_and_wait(id), "the root is killed on its own next");
        ignore_failure(platform::kill_child(pid_), "a child that ended meanwhile");
        stdin_.reset();
        ignore_failure(platform::wait_until_exited(pid_), "observed again just below");
        ignore_failure(observe_exit(), "a failure leaves the pid to be taken out below");
        run_exit_hook();
        unregister();
    }

    if (tracked_) tracked_->finish(std::string(kUnverifiedTreeCleanup));
    reap();
    stdin_.reset();
    stdout_.reset();
    stderr_.reset();
    tracked_.reset();
    exit_hook_ = nullptr;
    pid_ = -1;
}

Result<ProfileChild> spawn_guarded(const Identity& identity, const Command& command, bool owner_check) {
    // Shared: a change of account takes this lock exclusively, so it still
    // waits for every start under way, while independent starts run together.
    std::shared_lock lock(current_account_lock());
    if (!identity_matches_locked(identity)) return std::unexpected(identity_changed_error());
    if (owner_check) {
        auto access = check_agy_owner(identity.user_id);
        if (!access.allowed()) return std::unexpected(access.refusal_error());
    }
    auto spawned = TRY(spawn_profile_child(command.spawn_spec(), owner_check));
    return ProfileChild(std::move(spawned));
}

std::optional<base::AppError> agy_owner_changed_error(const std::shared_ptr<TrackedProcess>& tracked) {
    if (!tracked || !tracked->cancelled()) return std::nullopt;
    return base::AppError("AGY_OWNER_CHANGED", "Resultado de Antigravity cancelado");
}

}  // namespace savrun::core
