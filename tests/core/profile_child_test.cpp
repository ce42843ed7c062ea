/*
 * These tests start real helper processes for a signed-in identity and follow them through
 * waiting, release and a change of account. A start goes through only if the identity matches the
 * current account, and it enters the pid in a process-wide table. Collecting the exit status takes
 * the pid out again, while releasing the child kills what is left of its tree. Children started
 * with the owner check also carry a record, which can still be looked up after the release. Tests
 * that need a running child first read a line from its output, so later checks do not race with
 * its start.
 */
#include "core/profile_child.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/processes.h"
#include "support/signed_in.h"
#include "support/error_text.h"

using savrun::core::Command;
using savrun::core::Identity;
using savrun::core::profile_pids;
using savrun::core::set_current_account;
using savrun::core::spawn_guarded;
using savrun::core::TrackedProcess;
using savrun::platform::StdioMode;
using savrun::testing::kIdentityChangedText;
using savrun::testing::kTestOther;
using savrun::testing::kTestUser;
using savrun::testing::kTestUserUpper;
using savrun::testing::pid_gone;
using savrun::testing::process_ended;
using savrun::testing::process_running;
using savrun::testing::read_reported_pids;

namespace {

// This text is the message a record keeps after an owner-checked tree is released, so it is
// compared word for word.
const std::string kUnverified = "Falta verificar contención del árbol de agy en este sistema; no acreditar limpieza";

// Output goes to a pipe because several tests read the child's ready line or its descendants' pids
// from it.
Command fake_child(const std::vector<std::string>& args) {
    auto command = savrun::testing::fake_child_command(args);
    command.stdout_mode(StdioMode::Pipe);
    return command;
}

using ProfileChildTest = savrun::testing::SignedInTest;

}  // namespace

TEST_F(ProfileChildTest, WaitGivesTheStatusAndTakesThePidOutOnce) {
    auto child = spawn_guarded(me_, fake_child({"--exit", "3"}), false);
    ASSERT_TRUE(child) << child.error();
    const auto pid = child->pid();
    EXPECT_TRUE(profile_pids().contains(pid));
    // Waiting collects the status, so the pid leaves the table and the system's process list
    // together. The later question can then be answered only from the stored value.
    EXPECT_EQ(child->wait().value(), 3u);
    EXPECT_FALSE(profile_pids().contains(pid));
    EXPECT_TRUE(pid_gone(static_cast<pid_t>(pid)));
    // Asked again, the status is remembered.
    EXPECT_EQ(child->try_wait().value(), std::optional<std::uint32_t>(3u));
}

TEST_F(ProfileChildTest, TryWaitAnswersNoneWhileRunningAndSignalsAsOneHundredTwentyEightPlus) {
    auto child = spawn_guarded(me_, fake_child({"--print", "ready 0", "--sleep", "300", "--signal", "15"}), false);
    ASSERT_TRUE(child) << child.error();
    (void)read_reported_pids(child->stdout_pipe().get(), 1);
    // No value means the child still runs, which differs from an error. The ready line read just
    // before shows that the child really started.
    EXPECT_EQ(child->try_wait().value(), std::nullopt);
    EXPECT_TRUE(profile_pids().contains(child->pid()));
    // Death by a signal is reported as 128 plus its number: 128 + 15 = 143.
    EXPECT_EQ(child->wait().value(), 143u);
}

TEST_F(ProfileChildTest, StartRefusedForAnotherIdentityStartsNothing) {
    const auto log = tmp_.root() / "started";
    // Each entry differs from the signed-in identity in one field, so both the user text and the
    // generation must match exactly.
    const Identity others[] = {
        {kTestUserUpper, me_.generation},  // letter case counts
        {kTestUser, me_.generation + 1},
        {kTestOther, me_.generation},
    };
    for (const auto& other : others) {
        auto child = spawn_guarded(other, fake_child({"--log", log.string(), "--print", "x"}), false);
        ASSERT_FALSE(child);
        EXPECT_EQ(child.error(), kIdentityChangedText);
    }
    // With nobody signed in, even the identity that was valid a moment ago is refused.
    ASSERT_TRUE(set_current_account(std::nullopt));
    auto child = spawn_guarded(me_, fake_child({"--log", log.string(), "--print", "x"}), false);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), kIdentityChangedText);
    // A child started by mistake would need a moment to write its log. Checking at once could miss
    // it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(std::filesystem::exists(log));
}

TEST_F(ProfileChildTest, AntigravityStartNeedsTheOwnerAndGetsARecord) {
    // The last argument asks for the owner check. The same command is refused before the claim and
    // accepted after it.
    auto refused = spawn_guarded(me_, fake_child({"--exit", "0"}), true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "[AGY_OWNER_UNCLAIMED] Antigravity no está conectado a ninguna cuenta de Savrun en este equipo");

    claim_antigravity();
    auto child = spawn_guarded(me_, fake_child({"--exit", "0"}), true);
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE(child->tracked());
    auto plain = spawn_guarded(me_, fake_child({"--exit", "0"}), false);
    ASSERT_TRUE(plain);
    // A record comes from the owner check alone; after the claim, a plain start still has none.
    EXPECT_FALSE(plain->tracked());
}

TEST_F(ProfileChildTest, ReleaseOfARunningChildKillsItsTreeAndUnregistersIt) {
    auto child = spawn_guarded(me_, fake_child({"--grandchild", "--sleep", "60000"}), false);
    ASSERT_TRUE(child) << child.error();
    // The pid is noted now because the child object is moved into the thread below and must not be
    // asked afterwards.
    const pid_t pid = static_cast<pid_t>(child->pid());
    const pid_t grandchild = read_reported_pids(child->stdout_pipe().get(), 1)["grandchild"].at(0);
    savrun::testing::KillAtExit cleanup;
    cleanup.add(grandchild);

    // Moved to another thread and let go there.
    std::thread([owned = std::move(*child)]() mutable { owned.release(); }).join();
    // The child is gone, not merely ended, so the release also collected its status.
    EXPECT_TRUE(pid_gone(pid));
    EXPECT_TRUE(pid_gone(grandchild));
    EXPECT_FALSE(profile_pids().contains(static_cast<std::uint32_t>(pid)));
}

TEST_F(ProfileChildTest, AntigravityTreeIsKilledAtReleaseEvenAfterItsRootEnded) {
    claim_antigravity();
    auto child = spawn_guarded(me_, fake_child({"--grandchild", "--exit", "0"}), true);
    ASSERT_TRUE(child) << child.error();
    const pid_t grandchild = read_reported_pids(child->stdout_pipe().get(), 1)["grandchild"].at(0);
    savrun::testing::KillAtExit cleanup;
    cleanup.add(grandchild);
    // Waiting concerns the root process alone. It ends and leaves the table, while its grandchild
    // keeps running until the release.
    EXPECT_EQ(child->wait().value(), 0u);
    EXPECT_FALSE(profile_pids().contains(child->pid()));
    EXPECT_TRUE(process_running(grandchild));

    // The record is fetched before the release and read after it, since the release is what sets
    // its outcome.
    auto record = child->tracked();
    child->release();
    EXPECT_TRUE(pid_gone(grandchild));
    EXPECT_EQ(record->outcome(), TrackedProcess::Outcome::Message);
    EXPECT_EQ(record->message(), kUnverified);
    // A record that ends with a message can still be found by its id afterwards.
    EXPECT_EQ(savrun::core::find_tracked_process(record->id()), record);
}

TEST_F(ProfileChildTest, ChildKilledByAChangeOfAccountIsStillSeenByItsOwner) {
    auto child = spawn_guarded(me_, fake_child({"--print", "ready 0", "--sleep", "60000"}), false);
    ASSERT_TRUE(child) << child.error();
    (void)read_reported_pids(child->stdout_pipe().get(), 1);
    ASSERT_TRUE(set_current_account(std::string(kTestOther)));
    // The account change kills the child but leaves its status for the owner to collect, so the
    // process has ended without being gone.
    EXPECT_TRUE(process_ended(static_cast<pid_t>(child->pid())));
    // The kill signal is number 9, and 128 + 9 = 137.
    EXPECT_EQ(child->try_wait().value(), std::optional<std::uint32_t>(137u));
}
