// A process started for the signed-in account: started only while the
// account that asked for it is still the current one, registered so that a
// change of account or the shutdown can stop it, and stopped with its whole
// tree when its owner lets it go while it still runs.
//
// Lock order (see core/profile_processes.h): the current-account lock, then
// the registry's mutex, then the table of tracked records.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "core/command.h"
#include "base/error.h"
#include "core/identity.h"
#include "core/profile_processes.h"
#include "platform/unique_fd.h"

namespace savrun::core {

// Owned by one thread at a time; may be moved to another and let go there.
// Never copied; let go exactly once (by `release` or the destructor).
class ProfileChild {
public:
    ProfileChild(ProfileChild&& other) noexcept;
    ProfileChild& operator=(ProfileChild&& other) noexcept;
    ProfileChild(const ProfileChild&) = delete;
    ProfileChild& operator=(const ProfileChild&) = delete;
    ~ProfileChild() { release(); }

    std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
    // The pipe ends the command asked for; the owner may move them out.
    platform::UniqueFd& stdin_pipe() { return stdin_; }
    platform::UniqueFd& stdout_pipe() { return stdout_; }
    platform::UniqueFd& stderr_pipe() { return stderr_; }
    // Present for Antigravity starts only; reader threads take references
    // with `TrackedProcess::hold`.
    const std::shared_ptr<TrackedProcess>& tracked() const { return tracked_; }

    // The exit status once the child has ended (128 + N when signal N ended
    // it), none while it runs. The first observed exit takes the pid out of
    // the registry.
    Result<std::optional<std::uint32_t>> try_wait();
    // Closes standard input, then waits without limit for the exit.
    Result<std::uint32_t> wait();

    // Runs once, when the exit is first observed (by any of the calls here),
    // before the pid leaves the registry and the child is reaped: an owner
    // that recorded the pid elsewhere forgets it there, under its own lock,
    // while the id cannot name another process yet.
    void on_exit_observed(std::function<void()> hook) { exit_hook_ = std::move(hook); }

    // Lets the child go, blocking until that is done. A child still running
    // is killed with its tree and reaped; an Antigravity child has its tree
    // killed even when it has ended, and its record is finished with a
    // message, since the clean-up of that tree is never credited as
    // verified. Failures are not reported. A second call does nothing.
    void release();

private:
    friend Result<ProfileChild> spawn_guarded(const Identity&, const Command&, bool);
    explicit ProfileChild(ProfileSpawn spawned);

    // Looks at the child without waiting. On its first observed exit the pid
    // leaves the registry and only then is the child reaped, so a registered
    // pid never names a reused process; an Antigravity child stays unreaped
    // until its release, which still kills its tree by that pid.
    std::expected<std::optional<std::uint32_t>, std::error_code> observe_exit();
    void unregister();
    void reap();
    void run_exit_hook();

    platform::ProcessId pid_ = -1;
    platform::UniqueFd stdin_;
    platform::UniqueFd stdout_;
    platform::UniqueFd stderr_;
    bool unregistered_ = false;
    bool reaped_ = false;
    std::optional<std::uint32_t> status_;
    std::shared_ptr<TrackedProcess> tracked_;
    std::function<void()> exit_hook_;
};

// The guarded start: holds the current-account lock (shared, so that
// independent starts run side by side) for the whole start, and a change of
// account takes it exclusively, so a start either completes before the change
// (which then finds it registered and kills it) or comes after it and is
// refused.
// Refuses IDENTITY_CHANGED when `identity` is not the current account (user
// id bytes and generation); with `owner_check` (the program is
// Antigravity's), refuses what the owner check does not allow. The command's
// environment and streams are used as prepared.
Result<ProfileChild> spawn_guarded(const Identity& identity, const Command& command, bool owner_check);

// "[AGY_OWNER_CHANGED] Resultado de Antigravity cancelado" when the record
// carries the cancellation mark; none for no record or an unmarked one.
std::optional<base::AppError> agy_owner_changed_error(const std::shared_ptr<TrackedProcess>& tracked);

}  // namespace savrun::core
