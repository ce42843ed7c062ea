// The orderly stop: hides the window, closes every registry of child
// processes so nothing new starts ("Savrun se está cerrando"), stops every
// process tree the application keeps, and waits a bounded time for the runs
// and the local backend's set-up; then the process exits with status 0.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>

#include "shell/app_handle.h"
#include "shell/shutdown.h"
#include "shell/stop_targets.h"

namespace savrun::shell {

// How long the stop waits for the runs, and its caller for the stop.
inline constexpr std::chrono::seconds kStopBound{3};

// Carries out an action of the shutdown state: Ask shows the question; the
// stopping actions as below; None does nothing.
void run_shutdown_action(const std::shared_ptr<AppHandle>& app, const ShutdownAction& action);

// The bounded stop. Returns when the stop worker is done or kStopBound after
// it started, whichever comes first; the phase is then Stopped.
void stop_for_exit(Shutdown& machine, const StopTargets& targets);
// stop_for_exit, then the exit with status 0.
void stop_then_exit(const std::shared_ptr<AppHandle>& app);

// The stop worker's steps, for whoever runs them without the worker thread.
// `stopped` collects the ids whose trees have been stopped.
void stop_all_work(const StopTargets& targets, std::set<std::uint32_t>& stopped);

// What the update flow relies on: leaves the restart marker, then stops like
// any exit and returns once stopped (at most about kStopBound).
void exit_stop_for_update(const std::shared_ptr<AppHandle>& app);

}  // namespace savrun::shell
