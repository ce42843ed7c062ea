/*
 * These tests cover the layer that starts helper processes, keeps their pids in a process-wide
 * table, kills whole process trees and holds records of tracked children. A start registers the
 * pid, and it stays there until the owner collects the status or the table is emptied in one go.
 * Killing a tree ends the processes but leaves the root's status to be collected, so tests wait
 * for the root after the kill. The test process adopts orphaned descendants, which lets it reap
 * those whose parent has ended. Since the table and the record ids are shared by the whole
 * process, tests collect what they start.
 */
#include "core/profile_processes.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "core/process_kill.h"
#include "platform/process_tree.h"
#include "support/processes.h"
#include "support/temp_data_dir.h"
#include "support/error_text.h"

namespace fs = std::filesystem;
using savrun::core::find_tracked_process;
using savrun::core::kill_tree_and_wait;
using savrun::core::profile_pids;
using savrun::core::spawn_profile_child;
using savrun::core::start_kill_tree;
using savrun::core::track_process;
using savrun::core::TrackedProcess;
using savrun::core::wait_kill_tree;
using savrun::testing::fake_child_spec;
using savrun::testing::pid_gone;
using savrun::testing::process_ended;
using savrun::testing::process_running;
using savrun::testing::read_reported_pids;

namespace {

class ProfileProcessesTest : public ::testing::Test {
protected:
    // As a subreaper, this process becomes the parent of descendants whose own parent has died;
    // otherwise they would go to another ancestor. The call returns an error, so false means
    // success.
    void SetUp() override { ASSERT_FALSE(savrun::platform::become_child_subreaper()); }
};

// The table takes unsigned ids, while the system calls use the signed type.
std::uint32_t upid(pid_t pid) { return static_cast<std::uint32_t>(pid); }

std::vector<std::string> open_fds(pid_t pid) {
    std::vector<std::string> out;
    // Each entry in this folder of the proc file system is named after an open descriptor. The
    // order is not defined, so the names are sorted, as text.
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST_F(ProfileProcessesTest, ChildLeadsItsOwnGroupReadsNullAndHoldsOnlyItsStreams) {
    // A descriptor opened without close-on-exec must still stay out of the child.
    int leaky = ::open("/dev/zero", O_RDONLY);
    // The number must lie above the three standard streams, or a leak would be hidden among the
    // expected 0, 1 and 2.
    ASSERT_GE(leaky, 3);
    auto spawned = spawn_profile_child(fake_child_spec({"--print", "ready 0", "--sleep", "60000"}), false);
    ::close(leaky);
    ASSERT_TRUE(spawned) << spawned.error();
    // The ready line is read before anything is looked up in the proc file system, so what is seen
    // there belongs to the helper program and not to the moment before it was loaded.
    const pid_t pid = spawned->child.pid;
    (void)read_reported_pids(spawned->child.stdout_fd.get(), 1);

    EXPECT_TRUE(profile_pids().contains(upid(pid)));
    EXPECT_FALSE(spawned->tracked);
    auto entry = savrun::platform::linux_proc::read_process(pid);
    ASSERT_TRUE(entry);
    // A group id equal to the pid means the child leads its own group, apart from that of the
    // tests.
    EXPECT_EQ(entry->pgrp, pid);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/0"), "/dev/null");
    EXPECT_EQ(open_fds(pid), (std::vector<std::string>{"0", "1", "2"}));

    // The kill does not take the pid out of the table. The wait after it collects the status and
    // does.
    ASSERT_TRUE(kill_tree_and_wait(upid(pid)));
    auto status = profile_pids().wait(upid(pid));
    ASSERT_TRUE(status) << status.error();
    EXPECT_FALSE(profile_pids().contains(upid(pid)));
}

TEST_F(ProfileProcessesTest, OwnerReapsOnceAndUnregisters) {
    auto spawned = spawn_profile_child(fake_child_spec({"--exit", "3"}), false);
    ASSERT_TRUE(spawned) << spawned.error();
    const auto pid = upid(spawned->child.pid);
    auto status = profile_pids().wait(pid);
    ASSERT_TRUE(status) << status.error();
    // The table gives the raw wait status, from which the exit code still has to be extracted.
    EXPECT_EQ(savrun::platform::exit_code_of(*status), 3);
    EXPECT_FALSE(profile_pids().contains(pid));
    EXPECT_TRUE(pid_gone(spawned->child.pid));
    // A pid taken out before is no error to remove again.
    profile_pids().remove(pid);
}

TEST_F(ProfileProcessesTest, ProgramThatCannotStartFailsWithTheSystemText) {
    auto spec = fake_child_spec({});
    spec.program = "/nonexistent/program";
    auto spawned = spawn_profile_child(spec, true);
    ASSERT_FALSE(spawned);
    // A program that cannot be executed makes the start itself fail, with the system's reason, and
    // does not show up later as a child with an odd exit code.
    EXPECT_EQ(spawned.error().into_string(), "No such file or directory (os error 2)");
}

TEST_F(ProfileProcessesTest, KillingTheTreeOfAProcessThatIsGoneSucceedsSilently) {
    auto spawned = spawn_profile_child(fake_child_spec({}), false);
    ASSERT_TRUE(spawned);
    const auto pid = upid(spawned->child.pid);
    // The wait reaps the process, so its id names nothing when the kill is asked for.
    ASSERT_TRUE(profile_pids().wait(pid));
    ::testing::internal::CaptureStderr();
    auto killed = kill_tree_and_wait(pid);
    // Success is not enough here: the kill must not print a complaint about the missing process
    // either.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(killed);
}

TEST_F(ProfileProcessesTest, ProcessIdZeroIsRefused) {
    // To the system, signalling id 0 means the caller's own process group, so it must be refused
    // before a signal is sent.
    auto killed = kill_tree_and_wait(0);
    ASSERT_FALSE(killed);
    EXPECT_EQ(killed.error().into_string(), "No se pudo iniciar taskkill para 0: Invalid argument (os error 22)");
}

TEST_F(ProfileProcessesTest, TreeKillReachesGrandchildrenThatLeftTheGroup) {
    auto spawned = spawn_profile_child(
        fake_child_spec({"--grandchild", "--setsid-grandchild", "--print", "ready 0", "--sleep", "60000"}), false);
    ASSERT_TRUE(spawned);
    // Four lines are expected: one for each of the three descendants and the ready line.
    auto pids = read_reported_pids(spawned->child.stdout_fd.get(), 4);
    const pid_t group_member = pids["grandchild"].at(0);
    const pid_t left_group = pids["setsid"].at(0);
    const pid_t left_group_child = pids["setsid-child"].at(0);
    // This confirms the premise: the process is in another group, so signalling the child's group
    // alone would not reach it or its own child.
    EXPECT_NE(savrun::platform::linux_proc::read_process(left_group)->pgrp, spawned->child.pid);

    ASSERT_TRUE(kill_tree_and_wait(upid(spawned->child.pid)));
    // The root has only ended, because its status still waits for the owner, while the descendants
    // must be gone altogether.
    EXPECT_TRUE(process_ended(spawned->child.pid));
    EXPECT_TRUE(pid_gone(group_member));
    EXPECT_TRUE(pid_gone(left_group));
    EXPECT_TRUE(pid_gone(left_group_child));
    ASSERT_TRUE(profile_pids().wait(upid(spawned->child.pid)));
}

TEST_F(ProfileProcessesTest, ManyTreesAreStoppedTogetherThenWaitedFor) {
    std::vector<savrun::core::ProfileSpawn> children;
    for (int i = 0; i < 3; ++i) {
        auto spawned = spawn_profile_child(fake_child_spec({"--grandchild", "--sleep", "60000"}), false);
        ASSERT_TRUE(spawned);
        children.push_back(std::move(*spawned));
    }
    std::vector<pid_t> grandchildren;
    // The pids are read while the trees still run, since the children are killed before the checks
    // need them.
    for (auto& c : children) grandchildren.push_back(read_reported_pids(c.child.stdout_fd.get(), 1)["grandchild"].at(0));

    std::vector<savrun::core::PendingKill> pending;
    // Taking empties the table and runs the callback for each pid it held. Every kill is started
    // before the first wait, so the trees shut down side by side and not one after another.
    auto taken = profile_pids().take(false, [&](std::uint32_t pid) { pending.push_back(start_kill_tree(pid).value()); });
    // An equal count also requires that no earlier test in this process left a pid behind.
    EXPECT_EQ(taken.size(), children.size());
    for (auto& c : children) EXPECT_FALSE(profile_pids().contains(upid(c.child.pid)));
    for (auto& p : pending) EXPECT_TRUE(wait_kill_tree(std::move(p)));
    for (auto pid : grandchildren) EXPECT_TRUE(pid_gone(pid));
    for (auto& c : children) {
        // Taken out already: the owner's reap finds nothing left to unregister.
        auto status = profile_pids().try_reap(upid(c.child.pid));
        // Two layers are checked: the call succeeded, and it holds a status and not the answer
        // that the child is still running.
        ASSERT_TRUE(status && *status);
    }
}

TEST_F(ProfileProcessesTest, OrphansLeftToThisProcessAreReapedHere) {
    auto spawned =
        spawn_profile_child(fake_child_spec({"--orphan-grandchild", "--print", "ready 0", "--sleep", "60000"}), false);
    ASSERT_TRUE(spawned);
    const pid_t orphan = read_reported_pids(spawned->child.stdout_fd.get(), 2)["orphan"].at(0);
    auto entry = savrun::platform::linux_proc::read_process(orphan);
    ASSERT_TRUE(entry);
    // The orphan's parent has exited, and this process has taken that place.
    EXPECT_EQ(entry->ppid, ::getpid());

    // It ends on its own; nobody owns it, so the sweep reaps it.
    ::kill(orphan, SIGKILL);
    // A signal acts with a delay, so the loop allows up to 100 rounds of 10 milliseconds. A sweep
    // made before the orphan has ended would find nothing to reap.
    for (int i = 0; i < 100 && process_running(orphan); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    savrun::platform::reap_adopted_orphans();
    EXPECT_TRUE(pid_gone(orphan));
    // The sweep must not disturb the registered child, which still has an owner.
    EXPECT_TRUE(process_running(spawned->child.pid));

    ASSERT_TRUE(kill_tree_and_wait(upid(spawned->child.pid)));
    ASSERT_TRUE(profile_pids().wait(upid(spawned->child.pid)));
}

// Sets the closing mark, then tries a start that would leave `marker`;
// 0 when the start is refused and nothing ran.
int start_after_closing(const fs::path& marker) {
    auto spec = fake_child_spec({});
    spec.program = "/bin/sh";
    // The shell command creates the marker file, so the file's existence proves that the program
    // ran.
    spec.argv = {"/bin/sh", "-c", "touch '" + marker.string() + "'"};
    // Passing true sets the closing mark besides emptying the table, and it must come before the
    // start.
    profile_pids().take(true);
    auto spawned = spawn_profile_child(spec, false);
    const bool refused = !spawned && spawned.error().into_string() == "Savrun se está cerrando";
    // A shell started by mistake gets time to create the marker before its absence counts as
    // proof.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Taking with false empties the table without setting the mark, and an empty result means the
    // refused start registered no pid. The mark must still be set afterwards.
    const bool nothing_started = !fs::exists(marker) && profile_pids().take(false).empty();
    return refused && nothing_started && profile_pids().closing() ? 0 : 1;
}

// The closing mark is set for good, so this runs in a process of its own.
TEST_F(ProfileProcessesTest, ClosingMarkRefusesEveryLaterStart) {
    // This style runs the test program anew for the child and does not continue from a bare fork,
    // which matters once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    savrun::testing::TempDataDir tmp;
    // The child leaves at once with the helper's result and runs no exit handlers. Code 0 means
    // that every condition held.
    EXPECT_EXIT(std::_Exit(start_after_closing(tmp.root() / "started")), ::testing::ExitedWithCode(0), "");
}

// --- records of Antigravity children ---

TEST(TrackedProcesses, IdsFollowCreationOrderAndOwnerCheckStartsGetOne) {
    auto a = track_process();
    auto b = track_process();
    // The ids come from one counter for the whole process, so only their distance is certain here.
    EXPECT_EQ(b->id(), a->id() + 1);
    // The absolute value can be checked only if no earlier test in this run has made a record.
    if (a->id() == 1) {
        EXPECT_EQ(b->id(), 2u);
    }

    // This test does not use the fixture, so it makes the process a subreaper itself.
    ASSERT_FALSE(savrun::platform::become_child_subreaper());
    auto spawned = spawn_profile_child(fake_child_spec({}), true);
    ASSERT_TRUE(spawned);
    ASSERT_TRUE(spawned->tracked);
    // The start made exactly one record, so its id follows directly on b.
    EXPECT_EQ(spawned->tracked->id(), b->id() + 1);
    EXPECT_EQ(find_tracked_process(spawned->tracked->id()), spawned->tracked);
    EXPECT_EQ(spawned->tracked->outcome(), TrackedProcess::Outcome::Unfinished);
    ASSERT_TRUE(profile_pids().wait(upid(spawned->child.pid)));
}

TEST(TrackedProcesses, RecordLeavesTheTableOnlyWhenCleanWithoutHolders) {
    auto clean_now = track_process();
    // No message means a clean end. With nobody holding the record, it leaves the table at once.
    clean_now->finish(std::nullopt);
    EXPECT_FALSE(find_tracked_process(clean_now->id()));

    auto held = track_process();
    auto reader = held->hold();
    EXPECT_EQ(held->holders(), 1u);
    held->finish(std::nullopt);
    // A clean end does not remove a record that is still held. The last holder's release does
    // that.
    EXPECT_EQ(find_tracked_process(held->id()), held);
    reader->release();
    EXPECT_FALSE(find_tracked_process(held->id()));

    auto noted = track_process();
    auto noted_reader = noted->hold();
    noted->finish(std::string("no acreditar"));
    noted_reader->release();
    // A message keeps the record in the table although its only holder has let go.
    EXPECT_EQ(find_tracked_process(noted->id()), noted);
    EXPECT_EQ(noted->message(), "no acreditar");

    auto unfinished = track_process();
    // A holder letting go does not remove a record that has not finished, even when no other
    // holder is left.
    unfinished->hold()->release();
    EXPECT_EQ(find_tracked_process(unfinished->id()), unfinished);
    EXPECT_FALSE(unfinished->cancelled());
    unfinished->cancel();
    EXPECT_TRUE(unfinished->cancelled());
}
