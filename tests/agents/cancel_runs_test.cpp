#include <gtest/gtest.h>

#include <string>

#include "agents/commands.h"
#include "agents/runs.h"
#include "agents/run_tables.h"
#include "agents/runs_internal.h"
#include "core/profile_processes.h"
#include "support/accounts.h"
#include "support/child_process.h"
#include "support/processes.h"
#include "support/error_text.h"

namespace savrun::agents {
namespace {

using nlohmann::ordered_json;
using namespace std::chrono_literals;

class CancelRunsTest : public ::testing::Test {
protected:
    void SetUp() override {
        other_ = core::Identity{savrun::testing::random_account_id(), me_.generation};
        earlier_me_ = core::Identity{me_.user_id, me_.generation - 1};
    }

    void register_run(const std::string& id, const core::Identity& owner, std::optional<std::uint32_t> pid = {}) {
        runs_.registered.with_lock([&](auto& table) { table[id] = RegisteredRun{owner, pid, std::nullopt, false}; });
    }
    std::shared_ptr<std::atomic<bool>> prepare_run(const std::string& id, const core::Identity& owner) {
        PreparingRun run{owner};
        auto flag = run.cancel_flag;
        runs_.preparing.with_lock([&](auto& table) { table[id] = std::move(run); });
        return flag;
    }

    Runs runs_;
    savrun::testing::SignedInAccount account_;
    core::Identity me_ = account_.identity();
    core::Identity other_;
    core::Identity earlier_me_;
};

TEST_F(CancelRunsTest, AnUnknownIdAnswersFalseAndIsRememberedForItsRun) {
    EXPECT_EQ(cancel_run(runs_, "r1", me_), ordered_json(false));
    ASSERT_EQ(testing::early_cancellations(runs_).size(), 1u);
    const auto entry = testing::early_cancellations(runs_).front();
    EXPECT_EQ(entry.run_id, "r1");
    EXPECT_EQ(entry.user_id, me_.user_id);
    EXPECT_EQ(entry.generation, me_.generation);
    EXPECT_LE(std::chrono::steady_clock::now() - entry.requested_at, 5s);
}

TEST_F(CancelRunsTest, AtMostThirtyTwoEarlyCancellationsAreKept) {
    for (int i = 0; i < 33; ++i) ASSERT_EQ(cancel_run(runs_, "r" + std::to_string(i), std::nullopt), ordered_json(false));
    ASSERT_EQ(testing::early_cancellations(runs_).size(), Runs::kMaxEarlyCancellations);
    EXPECT_EQ(testing::early_cancellations(runs_).front().run_id, "r1");
    EXPECT_EQ(testing::early_cancellations(runs_).back().run_id, "r32");
}

TEST(EarlyCancellations, EachCountsForSixtySeconds) {
    const auto t0 = std::chrono::steady_clock::now();
    std::deque<EarlyCancellation> list;
    remember_early_cancellation_locked(list, {"old", "u", 1, t0});
    remember_early_cancellation_locked(list, {"edge", "u", 1, t0 + 1s});
    remember_early_cancellation_locked(list, {"new", "u", 1, t0 + 61s});
    ASSERT_EQ(list.size(), 2u) << "61 s old is gone, exactly 60 s old stays";
    EXPECT_EQ(list.front().run_id, "edge");
}

TEST_F(CancelRunsTest, AnotherAccountsRunIsNotTouched) {
    register_run("theirs", other_);
    register_run("mine-before", earlier_me_);
    auto their_prepared = prepare_run("their-prep", other_);
    EXPECT_EQ(cancel_run(runs_, "theirs", me_), ordered_json(false));
    EXPECT_EQ(cancel_run(runs_, "mine-before", me_), ordered_json(false));
    EXPECT_EQ(cancel_run(runs_, "their-prep", me_), ordered_json(false));
    EXPECT_FALSE(testing::registered_runs(runs_)["theirs"].cancel_mark);
    EXPECT_FALSE(testing::registered_runs(runs_)["mine-before"].cancel_mark);
    EXPECT_FALSE(*their_prepared);
    EXPECT_TRUE(testing::cancelled_before_start(runs_).empty());
    EXPECT_TRUE(testing::early_cancellations(runs_).empty()) << "known ids are not early cancellations";
}

TEST_F(CancelRunsTest, ARegisteredRunIsMarkedAndItsProcessTreeStopped) {
    register_run("idle", me_);
    EXPECT_EQ(cancel_run(runs_, "idle", me_), ordered_json(true));
    EXPECT_TRUE(testing::registered_runs(runs_)["idle"].cancel_mark);

    savrun::testing::SleepingChild child;
    register_run("busy", me_, child.pid());
    EXPECT_EQ(cancel_run(runs_, "busy", me_), ordered_json(true));
    EXPECT_TRUE(child.was_killed());
}

// A descendant that left the run's group and lost its parent chain (a double
// fork with setsid) is stopped with the rest of the tree.
TEST_F(CancelRunsTest, TheCancelledTreeLosesItsDetachedDescendantsToo) {
    auto spawned = core::spawn_profile_child(
        savrun::testing::fake_child_spec({"--detached-grandchild", "--print", "ready 0", "--sleep", "60000"}), false);
    ASSERT_TRUE(spawned) << spawned.error();
    const auto pids = savrun::testing::read_reported_pids(spawned->child.stdout_fd.get(), 2);
    const pid_t detached = pids.at("detached").at(0);
    savrun::testing::KillAtExit cleanup;
    cleanup.add(detached);
    const auto root = static_cast<std::uint32_t>(spawned->child.pid);
    register_run("detached", me_, root);
    EXPECT_EQ(cancel_run(runs_, "detached", me_), ordered_json(true));
    EXPECT_TRUE(savrun::testing::process_ended(detached));
    ASSERT_TRUE(core::profile_pids().wait(root));
}

TEST_F(CancelRunsTest, APreparedRunIsCancelledBeforeItStarts) {
    auto flag = prepare_run("prep", me_);
    EXPECT_EQ(cancel_run(runs_, "prep", me_), ordered_json(true));
    EXPECT_TRUE(*flag);
    EXPECT_TRUE(testing::cancelled_before_start(runs_).contains("prep"));
}

TEST_F(CancelRunsTest, AKillThatCannotStartIsReportedAndTheMarkStays) {
    register_run("bad", me_, 0);
    auto answer = cancel_run(runs_, "bad", me_);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().into_string().starts_with("No se pudo iniciar taskkill para 0: "))
        << answer.error().into_string();
    EXPECT_TRUE(testing::registered_runs(runs_)["bad"].cancel_mark);
}

TEST_F(CancelRunsTest, CancelAllCountsTheAccountsRegisteredAndPreparedRuns) {
    EXPECT_EQ(cancel_all_runs(runs_, me_), ordered_json(0));

    savrun::testing::SleepingChild child;
    savrun::testing::SleepingChild theirs;
    register_run("a", me_, child.pid());
    register_run("b", me_);
    auto prepared = prepare_run("c", me_);
    register_run("x", other_, theirs.pid());
    auto their_prepared = prepare_run("y", other_);
    runs_.early.with_lock(
        [&](auto& list) { list.push_back({"z", me_.user_id, me_.generation, std::chrono::steady_clock::now()}); });

    EXPECT_EQ(cancel_all_runs(runs_, std::nullopt), ordered_json(3));
    EXPECT_TRUE(child.was_killed());
    EXPECT_TRUE(testing::registered_runs(runs_)["a"].cancel_mark);
    EXPECT_TRUE(testing::registered_runs(runs_)["b"].cancel_mark);
    EXPECT_TRUE(*prepared);
    EXPECT_EQ(testing::cancelled_before_start(runs_), std::set<std::string>{"c"});
    EXPECT_FALSE(testing::registered_runs(runs_)["x"].cancel_mark);
    EXPECT_TRUE(theirs.running());
    EXPECT_FALSE(*their_prepared);
    EXPECT_EQ(testing::early_cancellations(runs_).size(), 1u);
}

TEST_F(CancelRunsTest, TheGuardComesFirst) {
    EXPECT_EQ(cancel_run(runs_, "r", earlier_me_).error().into_string(),
              "[IDENTITY_CHANGED] La cuenta cambió; operación invalidada");
    EXPECT_EQ(cancel_all_runs(runs_, other_).error().into_string(),
              "[IDENTITY_CHANGED] La cuenta cambió; operación invalidada");
    EXPECT_TRUE(testing::early_cancellations(runs_).empty());
    (void)core::set_current_account(std::nullopt);
    EXPECT_EQ(cancel_run(runs_, "r", std::nullopt).error().into_string(),
              "[ACCOUNT_REQUIRED] Inicia sesión para usar Savrun");
}

}  // namespace
}  // namespace savrun::agents
