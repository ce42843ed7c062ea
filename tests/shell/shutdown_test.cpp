/*
 * Checks the state machine that decides how the program ends. A table feeds nine events to the
 * free function transition in each of the four phases and compares the resulting action, exit hold
 * and next phase. Two further tests use a Shutdown object, which keeps its phase from one call to
 * the next. One follows a single stop from the question to Stopped; the other times await_stopped,
 * first with nobody finishing the stop and then with a second thread calling mark_stopped.
 */
#include "shell/shutdown.h"

#include <thread>

#include <gtest/gtest.h>

using namespace savrun::shell;

namespace {

using Phase = ShutdownPhase;
using K = ActionKind;

const char* name(Phase phase) {
    switch (phase) {
        case Phase::Idle: return "Idle";
        case Phase::Asking: return "Asking";
        case Phase::Stopping: return "Stopping";
        case Phase::Stopped: return "Stopped";
    }
    return "?";
}

struct Row {
    const char* event_name;
    ShutdownEvent event;
    // One cell per phase, in the order Idle, Asking, Stopping, Stopped.
    Transition cells[4];
};

// Builds a result whose action is given by its kind alone. Ask cells are spelled out in the table
// instead, because they also carry a count and a flag.
Transition cell(K kind, Phase next, bool hold = false) { return {{{kind}, hold}, next}; }

}  // namespace

TEST(ShutdownTable, EveryEventInEveryPhase) {
    // An Ask repeats what the quit event brought: QuitRequested{2, true} must give {Ask, 2, true}.
    const ShutdownAction ask{K::Ask, 2, true};
    // Either part of a quit event is enough to ask: {2, true} and {0, true} give Ask, while {0,
    // false} goes straight to StopThenExit. Once Stopped, every event gives None and stays there.
    const Row rows[] = {
        {"quit, busy runs",
         QuitRequested{2, true},
         {{{ask, false}, Phase::Asking},
          cell(K::None, Phase::Asking),
          cell(K::None, Phase::Stopping),
          cell(K::None, Phase::Stopped)}},
        {"quit, only a recording meeting",
         QuitRequested{0, true},
         {{{{K::Ask, 0, true}, false}, Phase::Asking},
          cell(K::None, Phase::Asking),
          cell(K::None, Phase::Stopping),
          cell(K::None, Phase::Stopped)}},
        {"quit, not busy",
         QuitRequested{0, false},
         {cell(K::StopThenExit, Phase::Stopping),
          cell(K::None, Phase::Asking),
          cell(K::None, Phase::Stopping),
          cell(K::None, Phase::Stopped)}},
        {"answered stop",
         Answered{true},
         {cell(K::None, Phase::Idle),
          cell(K::StopThenExit, Phase::Stopping),
          cell(K::None, Phase::Stopping),
          cell(K::None, Phase::Stopped)}},
        {"answered cancel",
         Answered{false},
         {cell(K::None, Phase::Idle),
          cell(K::None, Phase::Idle),
          cell(K::None, Phase::Stopping),
          cell(K::None, Phase::Stopped)}},
        {"exit requested",
         ExitRequested{false},
         {cell(K::StopThenExit, Phase::Stopping, true),
          cell(K::StopThenExit, Phase::Stopping, true),
          cell(K::None, Phase::Stopping, true),
          cell(K::None, Phase::Stopped)}},
        {"restart requested",
         ExitRequested{true},
         {cell(K::StopNow, Phase::Stopping),
          cell(K::StopNow, Phase::Stopping),
          cell(K::AwaitStopped, Phase::Stopping),
          cell(K::None, Phase::Stopped)}},
        {"exiting",
         Exiting{},
         {cell(K::StopNow, Phase::Stopping),
          cell(K::StopNow, Phase::Stopping),
          cell(K::AwaitStopped, Phase::Stopping),
          cell(K::None, Phase::Stopped)}},
        {"stop for update",
         StopForUpdate{},
         {cell(K::StopNow, Phase::Stopping),
          cell(K::StopNow, Phase::Stopping),
          cell(K::AwaitStopped, Phase::Stopping),
          cell(K::None, Phase::Stopped)}},
    };
    // Must keep the order of Row::cells, since one index is used for both.
    const Phase phases[] = {Phase::Idle, Phase::Asking, Phase::Stopping, Phase::Stopped};
    for (const auto& row : rows) {
        for (int i = 0; i < 4; ++i) {
            auto got = transition(phases[i], row.event);
            EXPECT_EQ(got, row.cells[i]) << row.event_name << " in " << name(phases[i]) << ": got action "
                                         << int(got.decision.action.kind) << " hold " << got.decision.hold_exit
                                         << " -> " << name(got.next);
        }
    }
}

TEST(Shutdown, AStopIsDecidedOnceAndTheWindowIsNotShownAfterwards) {
    Shutdown machine;
    EXPECT_TRUE(machine.allows_show());
    // Here the count alone leads to the question, a mix the table does not have.
    EXPECT_EQ(machine.on_event(QuitRequested{1, false}).action.kind, K::Ask);
    EXPECT_TRUE(machine.allows_show());
    EXPECT_EQ(machine.on_event(QuitRequested{1, false}).action.kind, K::None);  // no second question
    EXPECT_EQ(machine.on_event(Answered{true}).action.kind, K::StopThenExit);
    EXPECT_FALSE(machine.allows_show());
    EXPECT_EQ(machine.on_event(QuitRequested{0, false}).action.kind, K::None);
    // The stop is already under way, so the update waits for it instead of starting another.
    EXPECT_EQ(machine.on_event(StopForUpdate{}).action.kind, K::AwaitStopped);
    machine.mark_stopped();
    EXPECT_EQ(machine.phase(), Phase::Stopped);
    EXPECT_FALSE(machine.allows_show());
    // Before Stopped this same event holds the exit; now the hold is off.
    EXPECT_EQ(machine.on_event(ExitRequested{false}), (Decision{{K::None}, false}));
}

TEST(Shutdown, AwaitingTheStopIsBounded) {
    Shutdown machine;
    // Moves Idle to Stopping. Nobody marks the stop as done yet, so the first wait has to run out.
    machine.on_event(Exiting{});
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(machine.await_stopped(std::chrono::milliseconds(200)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));

    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        machine.mark_stopped();
    });
    start = std::chrono::steady_clock::now();
    EXPECT_TRUE(machine.await_stopped(std::chrono::seconds(3)));
    // Well under the 3 s limit, so it was mark_stopped that ended the wait and not the timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // The thread uses the machine by reference, and destroying a std::thread that was not joined
    // ends the process.
    stopper.join();
}
