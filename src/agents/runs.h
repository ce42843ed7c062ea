// The shared state of agent runs, kept by the shell for the whole process:
// the runs registered, the runs still being prepared, the runs cancelled
// before they started, the early cancellations, and the closing mark.
//
// Every run is registered before anything of it starts, so that a
// cancellation always finds it: in `registered` while it is prepared and
// while the run core follows its agent's process, or in `preparing` once a
// route that runs the agent inside this process (Ollama, the ACP sessions,
// Muse Code) has attached it with its own cancel flag. A cancellation that
// arrives before the run is known waits in `early` for 60 seconds.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "agents/run_result.h"
#include "base/guarded.h"
#include "core/identity.h"

namespace savrun::agents {

struct RegisteredRun {
    core::Identity owner;
    // The agent's process, recorded by the run core, cleared once it ended.
    std::optional<std::uint32_t> first_pid;
    std::optional<std::uint32_t> second_pid;
    bool cancel_mark = false;
};

// A run attached by an in-process route.
struct PreparingRun {
    core::Identity owner;
    // Shared with the run's own preparation, which checks it before launch.
    std::shared_ptr<std::atomic<bool>> cancel_flag = std::make_shared<std::atomic<bool>>(false);
};

// A cancellation that arrived before its run was known.
struct EarlyCancellation {
    std::string run_id;
    std::string user_id;
    std::uint64_t generation = 0;
    std::chrono::steady_clock::time_point requested_at;
};

// Why a run ends before its agent was started.
struct NotLaunched {
    std::string_view message = kNotLaunchedText;
    RunFailure outcome = RunFailure::Cancelled;
};

// Lock order: registered, then preparing, then cancelled_before_start;
// registered, then early. Nobody takes the lock of registered while holding
// one of the others, and no lock is held while waiting for a process.
class Runs {
public:
    static constexpr std::size_t kMaxEarlyCancellations = 32;
    static constexpr std::chrono::seconds kEarlyCancellationLifetime{60};

    using Clock = std::chrono::steady_clock;
    // The clock of the early cancellations; tests replace it.
    std::function<Clock::time_point()> now = [] { return Clock::now(); };

    // Registers a run of this account (replacing an entry with the same id)
    // and answers whether it is already cancelled: the application is
    // closing, or the same account and generation cancelled this id at most
    // 60 seconds ago. Every early cancellation of the id is dropped.
    bool register_run(const std::string& run_id, const core::Identity& owner);
    // Takes the run's entry out; an unknown id is no error.
    void remove_run(const std::string& run_id);

    // Moves a registered run to the in-process runs; its cancel mark becomes
    // the initial value of the flag answered, which the route watches.
    std::shared_ptr<std::atomic<bool>> attach_in_process(const std::string& run_id, const core::Identity& owner);
    void detach_in_process(const std::string& run_id);
    // Whether a cancellation reached the in-process run; forgets it.
    bool take_cancelled(const std::string& run_id);

    // Records the agent's process in the run's first slot. When the run is
    // already cancelled its tree is killed at once (waited for after the
    // lock is released; the outcome is ignored). Unknown ids are ignored.
    void record_run_process(const std::string& run_id, std::uint32_t pid);
    // Clears the run's process (it ended) and answers its cancel mark; false
    // for an unknown id.
    bool end_run_process(const std::string& run_id);
    // The refusal of a launch when the run was cancelled before it.
    std::optional<NotLaunched> check_run_cancelled(const std::string& run_id);

    // Sets the closing mark for good: every run registered afterwards
    // starts cancelled.
    void begin_closing();

    base::Guarded<std::map<std::string, RegisteredRun>> registered;
    base::Guarded<std::map<std::string, PreparingRun>> preparing;
    base::Guarded<std::set<std::string>> cancelled_before_start;
    base::Guarded<std::deque<EarlyCancellation>> early;

    // Set under the lock of registered and read by register_run under it, so
    // no registration that begins after the closing began can miss it.
    std::atomic<bool> closing{false};
};

}  // namespace savrun::agents
