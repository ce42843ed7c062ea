// What an account process leaves running when it ends, or when it is
// stopped, is stopped with it: a sleeper in its group (holding its output or
// not), one that left group and parent chain with setsid, one that also
// dropped its environment, and one that then also ignores the signals of a
// terminal's end and kills the program's parent (its supervisor), whichever
// way the tree's work ends.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "core/cli_runner.h"
#include "core/process_kill.h"
#include "core/profile_child.h"
#include "core/profile_processes.h"
#include "platform/process_tree.h"
#include "support/processes.h"
#include "support/signed_in.h"

namespace fs = std::filesystem;
using namespace savrun;
using savrun::testing::fake_child_command;
using savrun::testing::process_ended;

namespace {

enum class End { Normal, Cancel, Deadline, SignOut, AppExit };

const char* end_name(End end) {
    switch (end) {
        case End::Normal: return "el fin normal";
        case End::Cancel: return "la cancelación";
        case End::Deadline: return "el plazo";
        case End::SignOut: return "el cierre de sesión";
        case End::AppExit: return "la salida de la aplicación";
    }
    return "";
}

// The pid the program reported in `log` as "<what> <pid>", within 10 s.
pid_t reported_pid(const fs::path& log, const std::string& what) {
    for (int i = 0; i < 1000; ++i) {
        std::ifstream in(log);
        std::string word;
        pid_t pid = 0;
        while (in >> word >> pid) {
            if (word == what && pid > 0) return pid;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

pid_t left_pid(const fs::path& log) { return reported_pid(log, "left"); }

// Starts `spec`, whose program reports in `log` what it left behind: the
// child, and the pid it reported (-1 when none came).
std::pair<std::optional<platform::SpawnedChild>, pid_t> start_leaving(const platform::SpawnSpec& spec,
                                                                      const fs::path& log) {
    auto child = platform::spawn(spec);
    if (!child) return {std::nullopt, -1};
    return {std::move(*child), left_pid(log)};
}

// Reaped within a short while: not even a zombie is left.
bool gone_soon(pid_t pid) {
    for (int i = 0; i < 300; ++i) {
        if (savrun::testing::pid_gone(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Ended within a short while: gone from /proc, or a zombie.
bool ends_soon(pid_t pid) {
    for (int i = 0; i < 300; ++i) {
        if (process_ended(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Trees without a control group start under this test binary as their
// supervisor (tests/test_main.cpp), as the application's do under its own.
void use_own_supervisor(bool on) {
    if (on) platform::use_own_executable_as_tree_supervisor();
    else platform::use_tree_supervisor("");
}

class LeftBehind : public savrun::testing::SignedInTest {
protected:
    void TearDown() override {
        platform::use_tree_groups(true);
        use_own_supervisor(true);
        SignedInTest::TearDown();
    }

    // Starts the program that leaves a sleeper as `mode` says, ends its
    // tree's work as `end` says; the sleeper's pid. A program that kills its
    // parent spares this process (its parent where the tree has a group)
    // and has killed its supervisor before the end comes.
    pid_t leave_and_end(const std::string& mode, End end) {
        const auto log = tmp_.root() / ("left-" + mode + "-" + std::to_string(static_cast<int>(end)) + ".log");
        std::vector<std::string> args = {"--log", log.string(), "--spare", std::to_string(::getpid()),
                                         "--leave-behind", mode};
        if (end == End::Normal) {
            args.insert(args.end(), {"--exit", "0"});
        } else {
            args.insert(args.end(), {"--sleep", "60000"});
        }
        auto command = fake_child_command(args);
        command.stdout_mode(platform::StdioMode::Pipe).stderr_mode(platform::StdioMode::Null);
        const bool supervisor_killed = mode == "kill-parent" && !platform::tree_groups_in_use();

        if (end == End::Deadline) {
            auto ran = core::run_cli_with_deadline(me_, std::move(command), 1, false);
            if (!supervisor_killed) {
                EXPECT_FALSE(ran);
            }
            if (mode == "kill-parent") program_ = reported_pid(log, "program");
            return left_pid(log);
        }
        auto child = core::spawn_guarded(me_, command, false);
        EXPECT_TRUE(child);
        if (!child) return -1;
        const pid_t left = left_pid(log);
        if (supervisor_killed) {
            EXPECT_TRUE(ends_soon(static_cast<pid_t>(child->pid()))) << "the supervisor outlives its program's kill";
        }
        switch (end) {
            case End::Normal:
            case End::Deadline:
                break;
            case End::Cancel:
                EXPECT_TRUE(core::kill_tree_and_wait(child->pid()));
                break;
            case End::SignOut:
                EXPECT_TRUE(core::set_current_account(std::nullopt));
                break;
            case End::AppExit: {
                std::vector<core::PendingKill> kills;
                core::profile_pids().take(false, [&](std::uint32_t pid) { kills.push_back(core::start_kill_tree(pid).value()); });
                for (auto& kill : kills) EXPECT_TRUE(core::wait_kill_tree(std::move(kill)));
                break;
            }
        }
        auto status = child->wait();
        EXPECT_TRUE(status);
        if (end == End::Normal && status && !supervisor_killed) {
            EXPECT_EQ(*status, 0u);
        }
        if (mode == "kill-parent") program_ = reported_pid(log, "program");
        return left;
    }

    pid_t program_ = -1;

    void check_rows(const std::vector<std::string>& modes) {
        for (const auto& mode : modes) {
            for (End end : {End::Normal, End::Cancel, End::Deadline, End::SignOut, End::AppExit}) {
                if (!core::current_account()) sign_in(savrun::testing::kTestUser);
                const pid_t left = leave_and_end(mode, end);
                ASSERT_GT(left, 0) << mode << ", " << end_name(end);
                savrun::testing::KillAtExit guard;
                guard.add(left);
                EXPECT_TRUE(ends_soon(left)) << mode << " sigue tras " << end_name(end);
                if (mode == "kill-parent") {
                    ASSERT_GT(program_, 0) << end_name(end);
                    guard.add(program_);
                    EXPECT_TRUE(gone_soon(program_)) << "el programa queda sin recoger tras " << end_name(end);
                }
            }
        }
    }
};

}  // namespace

TEST_F(LeftBehind, NothingOfTheTreeOutlivesItsWorkInAGroupOfItsOwn) {
    if (!platform::tree_groups_in_use()) GTEST_SKIP() << "no delegated cgroup here";
    check_rows({"group", "group-quiet", "setsid", "bare", "kill-parent"});
}

// Without a group of its own, the tree runs under a supervisor of its own,
// which adopts whatever of it loses its parent: even a member that left
// group and parent chain and cleared its environment is stopped.
TEST_F(LeftBehind, NothingOfTheTreeOutlivesItsWorkUnderItsSupervisor) {
    platform::use_tree_groups(false);
    ASSERT_FALSE(platform::tree_groups_in_use());
    check_rows({"group", "group-quiet", "setsid", "bare", "kill-parent"});
}

// Where no supervisor can be started either, members are found by group,
// parent chain and mark: a member that keeps its environment is stopped
// however it left.
TEST_F(LeftBehind, NothingThatKeepsTheMarkOutlivesItsTreeWithoutAGroup) {
    platform::use_tree_groups(false);
    use_own_supervisor(false);
    ASSERT_FALSE(platform::tree_groups_in_use());
    check_rows({"group", "group-quiet", "setsid"});
}

// At its exit the application asks every supervisor to stop its tree, also
// one that no registry holds, and then ends every child it started or
// adopted: a program started without a tree of its own, and what it left
// with group, parent chain and environment gone.
TEST_F(LeftBehind, TheExitStopsWhatItStartedOrAdopted) {
    struct Row {
        const char* name;
        bool supervised;
    };
    for (const Row row : {Row{"un árbol con supervisor", true}, Row{"un programa sin árbol propio", false}}) {
        platform::use_tree_groups(!row.supervised);
        const auto log = tmp_.root() / (std::string("exit-") + (row.supervised ? "s" : "u") + ".log");
        auto spec = savrun::testing::fake_child_spec({"--log", log.string(), "--leave-behind", "bare", "--sleep", "60000"});
        spec.stdout_mode = platform::StdioMode::Null;
        spec.mark_tree = row.supervised;
        spec.own_process_group = !row.supervised;
        auto [child, left] = start_leaving(spec, log);
        ASSERT_TRUE(child) << row.name;
        ASSERT_GT(left, 0) << row.name;
        savrun::testing::KillAtExit guard;
        guard.add(left);
        ASSERT_TRUE(savrun::testing::process_running(left)) << row.name;
        if (row.supervised) platform::stop_tree_supervisors(std::chrono::seconds(5));
        else platform::stop_every_child(std::chrono::seconds(5));
        EXPECT_TRUE(ends_soon(child->pid)) << row.name << ": sigue tras la salida";
        EXPECT_TRUE(gone_soon(left)) << row.name << ": lo que dejó sigue (o queda sin recoger) tras la salida";
        EXPECT_TRUE(platform::wait_for_exit(child->pid)) << row.name;
    }
}

// By the time the root's end is reported, what it left is already gone:
// in a group, told by the group's own count; under a supervisor, by its
// note that it emptied the tree, or, when the supervisor was killed before
// it could, by the look for the tree's members.
TEST_F(LeftBehind, WhatTheRootLeftIsGoneWhenItsEndIsReported) {
    struct Row {
        const char* name;
        bool groups;
        bool kill_root;
    };
    for (const Row row : {Row{"en su grupo, la raíz termina", true, false}, Row{"en su grupo, la raíz muere", true, true},
                          Row{"con supervisor, termina", false, false},
                          Row{"con supervisor, que muere sin avisar", false, true}}) {
        platform::use_tree_groups(row.groups);
        if (row.groups && !platform::tree_groups_in_use()) continue;
        const auto log = tmp_.root() / (std::string("reported-") + (row.groups ? "g" : "s") + (row.kill_root ? "k" : "e") + ".log");
        std::vector<std::string> args = {"--log", log.string(), "--leave-behind", "setsid"};
        if (row.kill_root) args.insert(args.end(), {"--sleep", "60000"});
        else args.insert(args.end(), {"--exit", "0"});
        auto spec = savrun::testing::fake_child_spec(args);
        spec.stdout_mode = platform::StdioMode::Null;
        spec.mark_tree = true;
        auto [child, left] = start_leaving(spec, log);
        ASSERT_TRUE(child) << row.name;
        ASSERT_GT(left, 0) << row.name;
        savrun::testing::KillAtExit guard;
        guard.add(left);
        if (row.kill_root) ASSERT_FALSE(platform::kill_child(child->pid)) << row.name;
        ASSERT_TRUE(platform::wait_for_exit(child->pid)) << row.name;
        EXPECT_TRUE(process_ended(left)) << row.name << ": sigue cuando se informa el fin de la raíz";
    }
}

namespace {

// An instance (tests/fakes/tree_owner.cpp) with `args`, its output piped.
platform::SpawnedChild start_instance(const std::vector<std::string>& args) {
    platform::SpawnSpec spec;
    spec.program = savrun::testing::fake_binary("tree_owner").string();
    spec.argv = {spec.program};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.envp = {"PATH=/usr/bin:/bin"};
    spec.stdout_mode = platform::StdioMode::Pipe;
    auto child = platform::spawn(spec);
    EXPECT_TRUE(child);
    return child ? std::move(*child) : platform::SpawnedChild{};
}

// The instance's tree: a program that leaves a sleeper with group, parent
// chain and environment gone; the root's and the sleeper's pids.
std::pair<pid_t, pid_t> start_owned_tree(platform::SpawnedChild& owner, const fs::path& log) {
    auto pids = savrun::testing::read_reported_pids(owner.stdout_fd.get(), 1);
    const pid_t root = pids.contains("root") ? pids["root"].at(0) : -1;
    return {root, left_pid(log)};
}

}  // namespace

// The application killed with SIGKILL stops nothing itself: where there is
// no group, the trees' supervisors see it end and stop their trees.
TEST_F(LeftBehind, AKilledInstancesTreesEndWithItWithoutAGroup) {
    const auto log = tmp_.root() / "killed-owner.log";
    auto owner = start_instance({"--no-groups", savrun::testing::fake_binary("child").string(), "--log",
                                 log.string(), "--leave-behind", "bare", "--sleep", "60000"});
    ASSERT_GT(owner.pid, 0);
    auto [root, left] = start_owned_tree(owner, log);
    ASSERT_GT(root, 0);
    ASSERT_GT(left, 0);
    savrun::testing::KillAtExit guard;
    guard.add(root);
    guard.add(left);
    ASSERT_FALSE(platform::kill_child(owner.pid));
    ASSERT_TRUE(platform::wait_for_exit(owner.pid));
    EXPECT_TRUE(ends_soon(left)) << "el proceso que dejó el árbol sigue tras la muerte de su instancia";
    EXPECT_TRUE(ends_soon(root)) << "la raíz sigue tras la muerte de su instancia";
}

// With groups, the killed instance's watcher sees it end and stops its
// groups: every member ends within a few seconds, without another instance.
TEST_F(LeftBehind, AKilledInstancesGroupsEndWithItsWatcher) {
    if (!platform::tree_groups_in_use()) GTEST_SKIP() << "no delegated cgroup here";
    const auto log = tmp_.root() / "watched-owner.log";
    auto owner = start_instance({savrun::testing::fake_binary("child").string(), "--log", log.string(),
                                 "--grandchild", "--grandchild", "--leave-behind", "bare", "--sleep", "60000"});
    ASSERT_GT(owner.pid, 0);
    auto [root, left] = start_owned_tree(owner, log);
    ASSERT_GT(root, 0);
    ASSERT_GT(left, 0);
    const pid_t grandchild = reported_pid(log, "grandchild");
    ASSERT_GT(grandchild, 0);
    savrun::testing::KillAtExit guard;
    guard.add(root);
    guard.add(left);
    guard.add(grandchild);
    ASSERT_FALSE(platform::kill_child(owner.pid));
    ASSERT_TRUE(platform::wait_for_exit(owner.pid));
    // The watcher's own start and its sweep on a loaded machine.
    for (pid_t pid : {left, root, grandchild}) {
        bool ended = false;
        for (int i = 0; i < 1000 && !ended; ++i) {
            ended = process_ended(pid);
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(ended) << pid << " sigue 10 s tras la muerte de su instancia";
    }
}

// With groups, a killed instance whose watcher was killed too leaves its
// groups with their members; the next instance stops them at its start.
TEST_F(LeftBehind, TheNextInstanceStopsAKilledInstancesGroups) {
    if (!platform::tree_groups_in_use()) GTEST_SKIP() << "no delegated cgroup here";
    const auto log = tmp_.root() / "killed-owner.log";
    auto owner = start_instance({"--no-watcher", savrun::testing::fake_binary("child").string(), "--log", log.string(),
                                 "--leave-behind", "bare", "--sleep", "60000"});
    ASSERT_GT(owner.pid, 0);
    auto [root, left] = start_owned_tree(owner, log);
    ASSERT_GT(root, 0);
    ASSERT_GT(left, 0);
    savrun::testing::KillAtExit guard;
    guard.add(root);
    guard.add(left);
    ASSERT_FALSE(platform::kill_child(owner.pid));
    ASSERT_TRUE(platform::wait_for_exit(owner.pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(savrun::testing::process_running(left)) << "nothing but the next instance stops it";

    auto next = start_instance({});
    ASSERT_GT(next.pid, 0);
    auto swept = savrun::testing::read_reported_pids(next.stdout_fd.get(), 1);
    auto status = platform::wait_for_exit(next.pid);
    ASSERT_TRUE(status);
    EXPECT_EQ(platform::exit_code_of(*status), 0);
    EXPECT_TRUE(ends_soon(left)) << "el proceso del grupo viejo sigue tras el arranque siguiente";
    EXPECT_TRUE(ends_soon(root)) << "la raíz del grupo viejo sigue tras el arranque siguiente";
}
