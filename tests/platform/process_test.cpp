#include "platform/process.h"
#include "platform/process_tree.h"

#include <signal.h>

#include <gtest/gtest.h>

#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/error_text.h"

using namespace savrun::platform;
using savrun::testing::collect;
using savrun::testing::fake_binary;

namespace {

SpawnSpec probe_spec(std::vector<std::string> args) {
    SpawnSpec spec;
    spec.program = fake_binary("child_probe").string();
    spec.argv = {"probe-name"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.envp = {"ONLY=this", "EMPTY="};
    spec.stdout_mode = StdioMode::Pipe;
    return spec;
}

}  // namespace

TEST(Spawn, PassesArgumentsEnvironmentAndWorkingFolderExactly) {
    savrun::testing::TempDir dir;
    auto spec = probe_spec({"two words", "", "ñandú", "--exit-7"});
    spec.cwd = dir.path().string();
    auto child = spawn(spec);
    ASSERT_TRUE(child.has_value());
    auto result = collect(std::move(*child), std::chrono::seconds(10));
    EXPECT_EQ(result.exit_code, 7);
    EXPECT_EQ(result.out.substr(0, result.out.find("own_group")),
              "arg two words\narg \narg ñandú\narg --exit-7\nenv ONLY=this\nenv EMPTY=\n");
    EXPECT_NE(result.out.find("cwd " + dir.path().string() + "\n"), std::string::npos);
    EXPECT_NE(result.out.find("own_group 0\n"), std::string::npos);
}

TEST(Spawn, AProgramThatCannotRunIsAnErrorNotAChild) {
    SpawnSpec spec;
    spec.program = "/nonexistent/program";
    auto missing = spawn(spec);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().value(), ENOENT);

    savrun::testing::TempDir dir;
    auto data = savrun::testing::write_file(dir / "data", "not a program", 0644);
    spec.program = data.string();
    EXPECT_EQ(spawn(spec).error().value(), EACCES);
}

// A start whose tree gets a group of its own (where the system delegates
// one) prepares the child itself before its exec, and one without runs
// under its supervisor (this test binary, tests/test_main.cpp): the same
// arguments, folder, group and failures as any other start either way.
class MarkedSpawn : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { use_tree_groups(GetParam()); }
    void TearDown() override { use_tree_groups(true); }
};

INSTANTIATE_TEST_SUITE_P(Groups, MarkedSpawn, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "WithGroups" : "UnderASupervisor"; });

TEST_P(MarkedSpawn, AMarkedTreeStartsAndFailsLikeAnyOther) {
    savrun::testing::TempDir dir;
    auto spec = probe_spec({"two words", "", "--exit-7"});
    spec.cwd = dir.path().string();
    spec.mark_tree = true;
    spec.own_process_group = true;
    for (int round = 0; round < 3; ++round) {
        auto child = spawn(spec);
        ASSERT_TRUE(child.has_value());
        auto result = collect(std::move(*child), std::chrono::seconds(10));
        EXPECT_EQ(result.exit_code, 7);
        EXPECT_TRUE(result.out.starts_with("arg two words\narg \narg --exit-7\nenv ONLY=this\nenv EMPTY=\n")) << result.out;
        EXPECT_NE(result.out.find("cwd " + dir.path().string() + "\n"), std::string::npos);
        EXPECT_NE(result.out.find("own_group 1\n"), std::string::npos);
    }

    spec.program = "/nonexistent/program";
    auto missing = spawn(spec);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().value(), ENOENT);
    auto data = savrun::testing::write_file(dir / "data", "not a program", 0644);
    spec.program = data.string();
    EXPECT_EQ(spawn(spec).error().value(), EACCES);
    spec.program = fake_binary("child_probe").string();
    spec.cwd = (dir / "no-such-folder").string();
    EXPECT_EQ(spawn(spec).error().value(), ENOENT);
}

TEST_P(MarkedSpawn, AMarkedTreeOnATerminalRunsLikeAnyOther) {
    auto spec = probe_spec({"on a terminal", "--exit-7"});
    spec.mark_tree = true;
    spec.terminal = TerminalSize{};
    auto child = spawn(spec);
    ASSERT_TRUE(child.has_value());
    auto result = collect(std::move(*child), std::chrono::seconds(10));
    EXPECT_EQ(result.exit_code, 7);
    EXPECT_TRUE(result.out.starts_with("arg on a terminal\r\narg --exit-7\r\n")) << result.out;
    EXPECT_NE(result.out.find("own_group 1"), std::string::npos) << result.out;
}

TEST(Spawn, ExitCodeOfASignalledChild) {
    auto spec = probe_spec({});
    spec.program = "/bin/sleep";
    spec.argv = {"sleep", "30"};
    spec.stdout_mode = StdioMode::Null;
    auto child = spawn(spec);
    ASSERT_TRUE(child.has_value());
    ::kill(child->pid, SIGKILL);
    auto status = wait_for_exit(child->pid);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(exit_code_of(*status), 128 + SIGKILL);
}
