// The local backend's bounded runner against tests/fakes/child.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/process_kill.h"
#include "local_supabase/command_runner.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace savrun::local_supabase {
namespace {

using namespace std::chrono_literals;
using savrun::testing::fake_binary;
using savrun::testing::TempDir;

LocalCommand child(std::vector<std::string> args, std::chrono::nanoseconds timeout = 20s) {
    return LocalCommand(fake_binary("child"), std::move(args), timeout);
}

TEST(LocalCommandRunner, KeepsTheFirstEightMebibytesOfEachStreamAndTheExitCode) {
    LocalSbPids pids;
    // 10 MiB on both streams: the readers run at once, the child ignores the
    // broken pipes past the cap and ends well.
    auto out = run_local_command(pids, child({"--ignore-pipe", "--out-bytes", "10485760", "--err-bytes", "10485760"}));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->stdout_text.size(), 8388608u);
    EXPECT_EQ(out->stderr_text.size(), 8388608u);
    EXPECT_EQ(out->exit_code, 0);
}

TEST(LocalCommandRunner, ChildrenKeepTheDefaultBrokenPipeSignal) {
    LocalSbPids pids;
    auto out = run_local_command(pids, child({"--out-bytes", "10485760"}));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->exit_code, 141);
}

TEST(LocalCommandRunner, ExitCodesAndTextComeBackAsTheyWere) {
    LocalSbPids pids;
    auto out = run_local_command(pids, child({"--bad-utf8", "--stderr", "falló", "--exit", "3"}));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->exit_code, 3);
    EXPECT_EQ(out->stdout_text, "a\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD(");
    EXPECT_EQ(out->stderr_text, "falló\n");
}

TEST(LocalCommandRunner, FeedsTheStandardInputWhileTheOutputsDrain) {
    TempDir dir;
    LocalSbPids pids;
    auto request = child({"--out-bytes", "1048576", "--stdin-to", (dir / "in").string(), "--print", "ok"});
    request.stdin_bytes = std::string(1024 * 1024, 'i');
    auto out = run_local_command(pids, request);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->exit_code, 0);
    EXPECT_EQ(std::filesystem::file_size(dir / "in"), 1024u * 1024u);
    EXPECT_TRUE(out->stdout_text.ends_with("ok\n"));
}

TEST(LocalCommandRunner, EndsEveryStubbornChildAtItsTimeOut) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"ignores SIGTERM", {"--ignore-term", "--sleep", "60000"}},
        {"closes its pipes and keeps running", {"--close-streams", "--sleep", "60000"}},
        {"leaves a grandchild holding the pipes", {"--grandchild", "--sleep", "60000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocalSbPids pids;
        const auto start = std::chrono::steady_clock::now();
        auto out = run_local_command(pids, child(c.args, 600ms));
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().code(), "LOCAL_SB_PROCESS_TIMEOUT");
        EXPECT_EQ(out.error().message(), "El proceso tardó demasiado y se detuvo");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_TRUE(pids.take(false).empty());
    }
}

TEST(LocalCommandRunner, AGrandchildKeepingThePipesDoesNotHoldAFinishedRun) {
    LocalSbPids pids;
    const auto start = std::chrono::steady_clock::now();
    auto out = run_local_command(pids, child({"--grandchild", "--print", "listo"}, 20s));
    ASSERT_TRUE(out) << out.error();
    EXPECT_TRUE(out->stdout_text.ends_with("listo\n"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(LocalCommandRunner, AMissingProgramNamesItself) {
    LocalSbPids pids;
    auto out = run_local_command(pids, LocalCommand("/nonexistent/programa-x", {}, 10s));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().code(), "LOCAL_SB_PROCESS_SPAWN_FAILED");
    EXPECT_TRUE(out.error().message().starts_with("No se pudo ejecutar programa-x: ")) << out.error();
    ASSERT_EQ(out.error().params().size(), 1u);
    EXPECT_EQ(out.error().params()[0], (std::pair<std::string, std::string>{"programa", "programa-x"}));
    EXPECT_TRUE(pids.take(false).empty());
}

TEST(LocalCommandRunner, NothingStartsOnceTheRegistryCloses) {
    TempDir dir;
    LocalSbPids pids;
    (void)pids.close();
    auto out = run_local_command(pids, child({"--log", (dir / "ran").string(), "--print", "x"}));
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().is_plain());
    EXPECT_EQ(out.error().message(), "Savrun se está cerrando");
    EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
}

TEST(LocalCommandRunner, TheExitFlowSeesARunningChildAndItsCloseKillsIt) {
    TempDir dir;
    const auto log = dir / "pid";
    LocalSbPids pids;
    Result<LocalCommandOutput> out = std::unexpected(base::AppError::plain("not run"));
    std::thread runner([&] {
        out = run_local_command(pids, child({"--log", log.string(), "--pid", "--ignore-term", "--sleep", "60000"}, 60s));
    });
    std::uint32_t pid = 0;
    for (int i = 0; i < 250 && pid == 0; ++i) {
        std::this_thread::sleep_for(20ms);
        std::ifstream in(log);
        std::string word;
        if (in >> word >> pid) break;
        pid = 0;
    }
    ASSERT_NE(pid, 0u);
    EXPECT_TRUE(pids.contains(pid));
    // The exit flow's close: the mark is set and every listed tree's kill
    // starts under the lock.
    std::vector<core::PendingKill> kills;
    auto taken = pids.close([&](std::uint32_t pid) {
        if (auto kill = core::start_kill_tree(pid)) kills.push_back(*kill);
    });
    ASSERT_EQ(taken, std::vector<std::uint32_t>{pid});
    ASSERT_EQ(kills.size(), 1u);
    ASSERT_TRUE(core::wait_kill_tree(kills[0]));
    runner.join();
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->exit_code, 128 + 9);
}

}  // namespace
}  // namespace savrun::local_supabase
