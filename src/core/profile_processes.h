// The processes started for the signed-in account: the registry that lets a
// change of account or the shutdown stop them all, its closing mark, and the
// shared record kept for each Antigravity child.
//
// Lock order: the current-account lock, then the registry's mutex, then the
// table of tracked records. A record's own mutex is never held while the
// table's is taken.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/pid_registry.h"
#include "platform/process.h"

namespace savrun::core {

// PROFILE_PIDS: the processes started for the signed-in account. Its mutex
// comes after the current-account lock and before TRACKED_PROCESSES.
using ProfilePids = PidRegistry;

ProfilePids& profile_pids();

// The shared record of an Antigravity child: the outcome of its clean-up,
// the parties holding its streams, and the mark that cancels its results.
class TrackedProcess : public std::enable_shared_from_this<TrackedProcess> {
public:
    enum class Outcome { Unfinished, Clean, Message };

    explicit TrackedProcess(std::uint64_t id) : id_(id) {}

    std::uint64_t id() const { return id_; }
    // None records a clean end; a text, a clean-up not credited as complete.
    // A later call replaces the outcome.
    void finish(std::optional<std::string> message);
    // One more holder; the answer is a further reference.
    std::shared_ptr<TrackedProcess> hold();
    void release();
    void cancel();
    bool cancelled() const;

    Outcome outcome() const;
    std::optional<std::string> message() const;
    unsigned holders() const;

private:
    // Leaves the table once clean with no holder.
    void drop_if_done(Outcome outcome, unsigned holders);

    const std::uint64_t id_;
    mutable std::mutex mutex_;
    Outcome outcome_ = Outcome::Unfinished;
    std::optional<std::string> message_;
    unsigned holders_ = 0;
    bool cancelled_ = false;
};

// A new record under the next id (1, 2, …), entered in TRACKED_PROCESSES.
std::shared_ptr<TrackedProcess> track_process();
// The record still in the table under `id`.
std::shared_ptr<TrackedProcess> find_tracked_process(std::uint64_t id);

struct ProfileSpawn {
    platform::SpawnedChild child;
    std::shared_ptr<TrackedProcess> tracked;  // with owner_check only
};

// The code of a start on a pseudo-terminal that could not be opened (the
// message is the system's text); other start failures are plain texts.
inline constexpr std::string_view kTerminalOpenFailed = "PROFILE_TERMINAL_OPEN_FAILED";

// The creation step of every process started for an account: under the
// registry's lock, refuses while the application closes, starts the process
// in a group of its own (standard input from the null device unless piped)
// and registers it. The caller becomes its owner and must reap it through
// `profile_pids()`.
Result<ProfileSpawn> spawn_profile_child(platform::SpawnSpec spec, bool owner_check);

}  // namespace savrun::core
