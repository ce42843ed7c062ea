#include "shell/shutdown.h"

namespace savrun::shell {

namespace {

using Phase = ShutdownPhase;

bool deciding(Phase phase) { return phase == Phase::Idle || phase == Phase::Asking; }

Transition stay(Phase phase, bool hold = false) { return {{{}, hold}, phase}; }

Transition go(ActionKind kind, Phase next, bool hold = false) { return {{{kind}, hold}, next}; }

// The shell ending its loop, a restart and an update never wait for the
// user: they stop now, or wait for the stop that is already running.
Transition stop_without_asking(Phase phase) {
    if (deciding(phase)) return go(ActionKind::StopNow, Phase::Stopping);
    if (phase == Phase::Stopping) return go(ActionKind::AwaitStopped, Phase::Stopping);
    return stay(phase);
}

}  // namespace

Transition transition(Phase phase, const ShutdownEvent& event) {
    return std::visit(
        [phase]<class E>(const E& e) -> Transition {
            if constexpr (std::is_same_v<E, QuitRequested>) {
                if (phase != Phase::Idle) return stay(phase);
                if (e.busy_runs > 0 || e.meeting_recording)
                    return {{{ActionKind::Ask, e.busy_runs, e.meeting_recording}, false}, Phase::Asking};
                return go(ActionKind::StopThenExit, Phase::Stopping);
            } else if constexpr (std::is_same_v<E, Answered>) {
                if (phase != Phase::Asking) return stay(phase);
                return e.stop ? go(ActionKind::StopThenExit, Phase::Stopping) : stay(Phase::Idle);
            } else if constexpr (std::is_same_v<E, ExitRequested>) {
                if (e.restart) return stop_without_asking(phase);
                // Any other exit of the shell becomes the orderly stop, which
                // exits with 0 by itself once done.
                if (deciding(phase)) return go(ActionKind::StopThenExit, Phase::Stopping, true);
                return stay(phase, phase == Phase::Stopping);
            } else {
                static_assert(std::is_same_v<E, Exiting> || std::is_same_v<E, StopForUpdate>);
                return stop_without_asking(phase);
            }
        },
        event);
}

Decision Shutdown::on_event(const ShutdownEvent& event) {
    std::lock_guard lock(mutex_);
    auto result = transition(phase_, event);
    phase_ = result.next;
    return result.decision;
}

bool Shutdown::allows_show() const {
    std::lock_guard lock(mutex_);
    return deciding(phase_);
}

ShutdownPhase Shutdown::phase() const {
    std::lock_guard lock(mutex_);
    return phase_;
}

void Shutdown::mark_stopped() {
    {
        std::lock_guard lock(mutex_);
        phase_ = Phase::Stopped;
    }
    stopped_.notify_all();
}

bool Shutdown::await_stopped(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return stopped_.wait_for(lock, bound, [this] { return phase_ == Phase::Stopped; });
}

}  // namespace savrun::shell
