#include "core/cli_runner.h"

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "core/profile_processes.h"
#include "support/processes.h"
#include "support/signed_in.h"
#include "support/error_text.h"

namespace fs = std::filesystem;
using savrun::core::Identity;
using savrun::core::kCliOutputCap;
using savrun::core::profile_pids;
using savrun::core::run_cli_output_tail;
using savrun::core::run_cli_with_deadline;
using savrun::core::set_current_account;
using savrun::testing::fake_child_command;
using savrun::testing::kAccountRequiredText;
using savrun::testing::kIdentityChangedText;
using savrun::testing::kTestOther;
using savrun::testing::kTestUser;

namespace {

using Clock = std::chrono::steady_clock;

const std::string kDeadline = "El proceso excedió su plazo de espera";
const std::string kTooMuch = "Salida del proceso supera 4 MiB por canal";

// The "<name> <pid>" lines of a --log file, once `count` of them are there
// (at most 10 s).
std::map<std::string, pid_t> logged_pids(const fs::path& log, std::size_t count) {
    std::map<std::string, pid_t> out;
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until) {
        out.clear();
        std::ifstream in(log);
        std::string name;
        pid_t pid;
        while (in >> name >> pid) out[name] = pid;
        if (out.size() >= count) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return out;
}

class CliRunnerTest : public savrun::testing::SignedInTest {
protected:
    fs::path log() const { return tmp_.root() / "pids.log"; }

    // The child and its grandchild, as the child logged them; both are
    // killed at the end of the test if a failure left them running.
    std::map<std::string, pid_t> tree() {
        auto pids = logged_pids(log(), 2);
        for (const auto& [name, pid] : pids) cleanup_.add(pid);
        return pids;
    }
    // Neither the child nor its grandchild runs any more. An orphaned
    // grandchild may linger as a zombie until whoever adopted it reaps it.
    void expect_tree_gone() {
        auto pids = logged_pids(log(), 2);
        ASSERT_EQ(pids.size(), 2u);
        for (const auto& [name, pid] : pids) {
            EXPECT_TRUE(savrun::testing::process_ended(pid)) << name;
            EXPECT_FALSE(profile_pids().contains(static_cast<std::uint32_t>(pid))) << name;
        }
    }
    // Arguments that log the child's pid and start a grandchild in its
    // group, then carry on with `rest`.
    std::vector<std::string> with_tree(std::vector<std::string> rest) const {
        std::vector<std::string> args{"--log", log().string(), "--pid", "--grandchild"};
        args.insert(args.end(), rest.begin(), rest.end());
        return args;
    }

    savrun::testing::KillAtExit cleanup_;
};

}  // namespace

TEST_F(CliRunnerTest, ReturnsBothStreamsAndTheExitStatus) {
    struct Case {
        std::vector<std::string> args;
        std::uint32_t status;
        std::string out, err;
    };
    const Case cases[] = {
        {{"--print", "hola", "--stderr", "ñandú"}, 0, "hola\n", "ñandú\n"},
        {{"--print", "x", "--exit", "3"}, 3, "x\n", ""},
        {{"--signal", "15"}, 128 + 15, "", ""},
        {{"--exit", "255"}, 255, "", ""},
    };
    for (const auto& c : cases) {
        auto run = run_cli_with_deadline(me_, fake_child_command(c.args), 30, false);
        ASSERT_TRUE(run) << run.error();
        EXPECT_EQ(run->status, c.status) << c.args.front();
        EXPECT_EQ(run->out, c.out);
        EXPECT_EQ(run->err, c.err);
    }
}

TEST_F(CliRunnerTest, DeadlineZeroEndsALiveChildAtTheFirstCycle) {
    const auto start = Clock::now();
    auto run = run_cli_with_deadline(me_, fake_child_command({"--sleep", "60000"}), 0, false);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), kDeadline);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

TEST_F(CliRunnerTest, PassedDeadlineKillsTheTree) {
    const auto start = Clock::now();
    auto run = run_cli_with_deadline(me_, fake_child_command(with_tree({"--sleep", "60000"})), 1, false);
    (void)tree();
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), kDeadline);
    EXPECT_GE(Clock::now() - start, std::chrono::seconds(1));
    expect_tree_gone();
}

TEST_F(CliRunnerTest, DeadlineLetsAChildThatEndsInTimeFinish) {
    auto run = run_cli_with_deadline(me_, fake_child_command({"--sleep", "300", "--print", "listo"}), 1, false);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->out, "listo\n");
}

TEST_F(CliRunnerTest, FourMebibytesPerStreamPassOneByteMoreKillsTheTree) {
    const auto cap = std::to_string(kCliOutputCap);
    const auto over = std::to_string(kCliOutputCap + 1);

    auto exact = run_cli_with_deadline(me_, fake_child_command({"--out-bytes", cap, "--err-bytes", cap}), 60, false);
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(exact->out.size(), kCliOutputCap);
    EXPECT_EQ(exact->err.size(), kCliOutputCap);
    EXPECT_EQ(exact->out.find_first_not_of('x'), std::string::npos);

    for (const char* stream : {"--out-bytes", "--err-bytes"}) {
        fs::remove(log());
        auto run = run_cli_with_deadline(me_, fake_child_command(with_tree({stream, over, "--sleep", "60000"})), 60, false);
        (void)tree();
        ASSERT_FALSE(run) << stream;
        EXPECT_EQ(run.error(), kTooMuch) << stream;
        expect_tree_gone();
    }
}

TEST_F(CliRunnerTest, ChangeOfAccountDuringTheRunEndsItWithinACycle) {
    struct Case {
        const char* name;
        std::optional<std::string> next_account;
        std::string error;
    };
    const Case cases[] = {
        {"sign-out", std::nullopt, kAccountRequiredText},
        {"switch", std::string(kTestOther), kIdentityChangedText},
    };
    for (const auto& c : cases) {
        sign_in(kTestUser);
        fs::remove(log());

        Clock::time_point changed;
        std::thread changer([&] {
            (void)tree();
            changed = Clock::now();
            ASSERT_TRUE(set_current_account(c.next_account));
        });
        auto run = run_cli_with_deadline(me_, fake_child_command(with_tree({"--sleep", "60000"})), 60, false);
        const auto ended = Clock::now();
        changer.join();
        ASSERT_FALSE(run) << c.name;
        EXPECT_EQ(run.error(), c.error) << c.name;
        EXPECT_LT(ended - changed, std::chrono::seconds(1)) << c.name;
        expect_tree_gone();
    }
}

TEST_F(CliRunnerTest, GrandchildHoldingStandardOutputDoesNotHoldTheRun) {
    const auto start = Clock::now();
    auto run = run_cli_with_deadline(me_, fake_child_command(with_tree({"--print", "fin", "--exit", "4"})), 30, false);
    const auto pids = tree();
    ASSERT_TRUE(run) << run.error();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(run->status, 4u);
    EXPECT_NE(run->out.find("fin\n"), std::string::npos);
    // Nothing the program left running outlives it.
    EXPECT_TRUE(savrun::testing::process_ended(pids.at("grandchild")));
}

TEST_F(CliRunnerTest, StartForAnotherIdentityIsRefused) {
    auto run = run_cli_with_deadline(Identity{kTestUser, me_.generation + 1}, fake_child_command(with_tree({})), 30, false);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), kIdentityChangedText);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(log()));
}

TEST_F(CliRunnerTest, CancelledAntigravityChildEndsTheRun) {
    claim_antigravity();
    // Records are numbered in creation order: the run's is the next one.
    const auto next_id = savrun::core::track_process()->id() + 1;
    std::thread canceller([&] {
        (void)tree();
        if (auto record = savrun::core::find_tracked_process(next_id)) record->cancel();
    });
    auto run = run_cli_with_deadline(me_, fake_child_command(with_tree({"--sleep", "60000"})), 60, true);
    canceller.join();
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().into_string(), "[AGY_OWNER_CHANGED] Resultado de Antigravity cancelado");
    expect_tree_gone();
    auto record = savrun::core::find_tracked_process(next_id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->message(),
              "Falta verificar contención del árbol de agy en este sistema; no acreditar limpieza");
}

TEST_F(CliRunnerTest, OutputTailKeepsTheLastThreeHundredCharacters) {
    const std::string n300 = [] {
        std::string s;
        for (int i = 0; i < 300; ++i) s += "ñ";
        return s;
    }();
    struct Case {
        std::vector<std::string> args;
        bool ok;
        std::string text;
    };
    const Case cases[] = {
        {{}, true, ""},
        {{"--print", "  hecho  ", "--stderr", "aviso"}, true, "hecho  \n\naviso"},
        {{"--print", "b" + n300}, true, n300},
        {{"--print", n300.substr(2) + "\xFF"}, true, n300.substr(2) + "\xEF\xBF\xBD"},
        {{"--stderr", "falló", "--exit", "3"}, false, "falló"},
    };
    for (const auto& c : cases) {
        auto tail = run_cli_output_tail(me_, fake_child_command(c.args), 1);
        ASSERT_EQ(tail.has_value(), c.ok) << (tail ? *tail : tail.error().into_string());
        EXPECT_EQ(c.ok ? *tail : tail.error().into_string(), c.text);
    }
}
