/*
 * Checks how a cancellation finds its run at each stage of the run's life. For an id that is not
 * registered, cancel_run returns false and leaves an early cancellation, which register_run later
 * consumes and reports as true. For a known run it returns true and marks the run, and
 * check_run_cancelled, record_run_process, end_run_process and attach_in_process then act on that
 * mark. The tests share a fixture that holds the registry, a fake clock and one signed-in
 * identity.
 */
#include "agents/runs.h"

#include <gtest/gtest.h>

#include "agents/commands.h"
#include "agents/runs_internal.h"
#include "support/accounts.h"
#include "agents/run_tables.h"
#include "support/child_process.h"

namespace savrun::agents {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

// The registry on a clock the test moves by hand.
class RunRegistryTest : public ::testing::Test {
protected:
    // The lambda reads clock_ at each call, so a later advance takes effect without any real
    // waiting.
    void SetUp() override {
        runs_.now = [this] { return clock_; };
    }

    void advance(std::chrono::seconds by) { clock_ += by; }

    Runs runs_;
    Runs::Clock::time_point clock_ = Runs::Clock::now();
    testing::SignedInAccount account_;
    // Must stay below account_: members are initialised in declaration order, and this one reads
    // the account.
    core::Identity me_ = account_.identity();
};

TEST_F(RunRegistryTest, EarlyCancellationCountsForSixtySeconds) {
    struct Case {
        std::chrono::seconds wait;
        bool cancelled;
    };
    // The limit is inclusive: at 60 s the cancellation still counts, at 61 s it has expired.
    for (const auto& [wait, cancelled] : {Case{0s, true}, Case{59s, true}, Case{60s, true}, Case{61s, false}}) {
        ASSERT_EQ(cancel_run(runs_, "r1", me_), ordered_json(false));
        advance(wait);
        EXPECT_EQ(runs_.register_run("r1", me_), cancelled) << wait.count() << " s";
        // Registration drops the cancellation, whatever its age.
        EXPECT_TRUE(testing::early_cancellations(runs_).empty());
        // Without this the next round's cancel_run would find the run registered and return true.
        runs_.remove_run("r1");
    }
}

// Both the user id and the generation must match. A registration that does not match still uses up
// the cancellation, as the empty list at the end shows.
TEST_F(RunRegistryTest, EarlyCancellationOfAnotherGenerationOrAccountDoesNotCount) {
    ASSERT_EQ(cancel_run(runs_, "r1", me_), ordered_json(false));
    EXPECT_FALSE(runs_.register_run("r1", core::Identity{me_.user_id, me_.generation + 1}));
    runs_.remove_run("r1");

    ASSERT_EQ(cancel_run(runs_, "r2", me_), ordered_json(false));
    EXPECT_FALSE(runs_.register_run("r2", core::Identity{testing::random_account_id(), me_.generation}));
    EXPECT_TRUE(testing::early_cancellations(runs_).empty());
}

// The list holds 32 entries and drops the oldest first: r0 is lost, while r1 and r32, the two ends
// of what remains, still count.
TEST_F(RunRegistryTest, ThirtyThreeUnknownCancellationsKeepTheLastThirtyTwo) {
    for (int i = 0; i < 33; ++i) ASSERT_EQ(cancel_run(runs_, "r" + std::to_string(i), me_), ordered_json(false));
    EXPECT_FALSE(runs_.register_run("r0", me_));
    EXPECT_TRUE(runs_.register_run("r1", me_));
    EXPECT_TRUE(runs_.register_run("r32", me_));
}

// Closing needs no earlier cancellation and applies to any account, but it does not mark runs
// registered before it, such as "antes".
TEST_F(RunRegistryTest, AfterClosingEveryRegistrationIsCancelled) {
    EXPECT_FALSE(runs_.register_run("antes", me_));
    runs_.begin_closing();
    EXPECT_TRUE(runs_.register_run("despues", me_));
    EXPECT_TRUE(runs_.register_run("otro", core::Identity{testing::random_account_id(), 1}));
    EXPECT_EQ(runs_.check_run_cancelled("despues")->message, "No se lanzó: se detuvo el trabajo antes de empezar.");
    EXPECT_FALSE(runs_.check_run_cancelled("antes"));
}

TEST_F(RunRegistryTest, SecondRegistrationReplacesTheFirstAndEitherEndRemovesIt) {
    ASSERT_FALSE(runs_.register_run("r", me_));
    // Held by pointer so that the test can end the first registration while the second is still
    // alive.
    auto first = std::make_unique<RunRegistration>(runs_, "r");
    ASSERT_EQ(cancel_run(runs_, "r", me_), ordered_json(true));
    EXPECT_FALSE(runs_.register_run("r", me_)) << "a fresh entry replaces the cancelled one";
    RunRegistration second(runs_, "r");
    EXPECT_FALSE(runs_.check_run_cancelled("r"));
    // Removal goes by run id, so the older guard also takes away the newer entry. The second guard
    // then ends with nothing left to remove.
    first.reset();
    EXPECT_TRUE(testing::registered_runs(runs_).empty());
}

TEST_F(RunRegistryTest, CancelledBeforeLaunchIsReported) {
    ASSERT_FALSE(runs_.register_run("r", me_));
    EXPECT_FALSE(runs_.check_run_cancelled("r"));
    ASSERT_EQ(cancel_run(runs_, "r", me_), ordered_json(true));
    const auto refused = runs_.check_run_cancelled("r");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->outcome, RunFailure::Cancelled);
    EXPECT_FALSE(runs_.check_run_cancelled("desconocida"));
}

// Covers a cancellation that arrives between registration and process start, when there is no pid
// to kill yet. The mark waits in the entry and record_run_process acts on it.
TEST_F(RunRegistryTest, ProcessRecordedAfterACancellationIsKilledAtOnce) {
    ASSERT_FALSE(runs_.register_run("r", me_));
    ASSERT_EQ(cancel_run(runs_, "r", me_), ordered_json(true));
    testing::SleepingChild child;
    runs_.record_run_process("r", child.pid());
    EXPECT_TRUE(child.was_killed());
    EXPECT_TRUE(runs_.end_run_process("r"));
}

TEST_F(RunRegistryTest, CancelReachesTheRecordedProcessUntilItEnded) {
    ASSERT_FALSE(runs_.register_run("r", me_));
    testing::SleepingChild child;
    runs_.record_run_process("r", child.pid());
    EXPECT_EQ(testing::registered_runs(runs_)["r"].first_pid, child.pid());
    // Forgets the pid and returns whether the run was cancelled, which is false so far.
    EXPECT_FALSE(runs_.end_run_process("r"));
    EXPECT_FALSE(testing::registered_runs(runs_)["r"].first_pid);
    // With the process gone from the entry, a cancellation kills nothing.
    ASSERT_EQ(cancel_run(runs_, "r", me_), ordered_json(true));
    EXPECT_TRUE(child.running());
    EXPECT_TRUE(runs_.end_run_process("r"));

    // Recording a process for an unknown run leaves that process alone.
    runs_.record_run_process("desconocida", child.pid());
    EXPECT_TRUE(child.running());
    EXPECT_FALSE(runs_.end_run_process("desconocida"));
}

// Attaching takes the run out of the registered table and returns a flag that starts with any
// cancellation already received. Later cancellations set the same flag, so the holder sees them
// without asking again.
TEST_F(RunRegistryTest, InProcessRunsCarryTheMarkAndTheirCancellations) {
    ASSERT_FALSE(runs_.register_run("a", me_));
    ASSERT_EQ(cancel_run(runs_, "a", me_), ordered_json(true));
    const auto already = runs_.attach_in_process("a", me_);
    EXPECT_TRUE(*already);
    EXPECT_FALSE(testing::registered_runs(runs_).contains("a"));

    ASSERT_FALSE(runs_.register_run("b", me_));
    const auto flag = runs_.attach_in_process("b", me_);
    EXPECT_FALSE(*flag);
    EXPECT_FALSE(runs_.take_cancelled("b"));
    ASSERT_EQ(cancel_run(runs_, "b", me_), ordered_json(true));
    EXPECT_TRUE(*flag);
    // Taking the cancellation also clears it, so the second call returns false.
    EXPECT_TRUE(runs_.take_cancelled("b"));
    EXPECT_FALSE(runs_.take_cancelled("b"));

    runs_.detach_in_process("b");
    EXPECT_FALSE(testing::preparing_runs(runs_).contains("b"));
    // Detaching a run that is already gone must do no harm.
    runs_.detach_in_process("b");
}

}  // namespace
}  // namespace savrun::agents
