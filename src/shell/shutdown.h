// The shutdown state: one small machine that turns every quit request, answer
// to the quit question, exit request of the shell, final exit event and stop
// for an update into one action, so that a stop is decided at most once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <variant>

namespace savrun::shell {

// Idle -> Asking -> Idle, Idle or Asking -> Stopping, Stopping -> Stopped.
// Stopped is final.
enum class ShutdownPhase : std::uint8_t { Idle, Asking, Stopping, Stopped };

struct QuitRequested {
    std::uint64_t busy_runs = 0;
    bool meeting_recording = false;
};
struct Answered {
    bool stop = false;
};
struct ExitRequested {
    bool restart = false;  // the shell asked to exit with its restart code
};
struct Exiting {};
struct StopForUpdate {};
using ShutdownEvent = std::variant<QuitRequested, Answered, ExitRequested, Exiting, StopForUpdate>;

enum class ActionKind : std::uint8_t { None, Ask, StopThenExit, StopNow, AwaitStopped };

struct ShutdownAction {
    ActionKind kind = ActionKind::None;
    // What the question names; only with Ask.
    std::uint64_t busy_runs = 0;
    bool meeting_recording = false;
    bool operator==(const ShutdownAction&) const = default;
};

struct Decision {
    ShutdownAction action;
    // Only an exit request sets it: the shell's exit is held back.
    bool hold_exit = false;
    bool operator==(const Decision&) const = default;
};

struct Transition {
    Decision decision;
    ShutdownPhase next;
    bool operator==(const Transition&) const = default;
};

// The transition table.
Transition transition(ShutdownPhase phase, const ShutdownEvent& event);

// One per process, kept by the shell as a shared state object. The mutex is
// held only while a transition reads and writes the phase, never while an
// action runs; it is taken after SINGLE_INSTANCE's (the show-request watcher
// reads the phase under that) and before nothing else.
class Shutdown {
public:
    Decision on_event(const ShutdownEvent& event);
    // True in Idle and Asking: the main window may still be shown.
    bool allows_show() const;
    ShutdownPhase phase() const;
    // The stop has ended (or its time bound passed): Stopped, all waiters woken.
    void mark_stopped();
    // Waits until Stopped, at most `bound` from now; true when Stopped.
    bool await_stopped(std::chrono::milliseconds bound);

private:
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    ShutdownPhase phase_ = ShutdownPhase::Idle;
};

}  // namespace savrun::shell
