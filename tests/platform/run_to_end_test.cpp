// Several short children run at once and read by one thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/run_to_end.h"

namespace savrun::platform {
namespace {

SpawnSpec shell(const std::string& script) {
    SpawnSpec spec;
    spec.program = "/bin/sh";
    spec.argv = {"sh", "-c", script};
    spec.envp = {"PATH=/usr/bin:/bin"};
    spec.stdin_mode = StdioMode::Null;
    return spec;
}

TEST(RunAllToEnd, EachAnswerIsItsOwnChildsInTheGivenOrder) {
    // Both write far more than a pipe holds, on both streams, while the
    // other runs: reading one child's pipe never waits for another's end.
    const std::string big = "head -c 300000 /dev/zero | tr '\\0' ";
    std::vector<SpawnSpec> specs;
    specs.push_back(shell(big + "a; " + big + "b >&2; exit 3"));
    specs.push_back(shell("printf uno; printf dos >&2"));
    SpawnSpec missing;
    missing.program = "/nonexistent/program";
    specs.push_back(missing);
    specs.push_back(shell(big + "c"));

    auto answers = run_all_to_end(std::move(specs));
    ASSERT_EQ(answers.size(), 4u);
    ASSERT_TRUE(answers[0].has_value());
    EXPECT_EQ(answers[0]->out, std::string(300000, 'a'));
    EXPECT_EQ(answers[0]->err, std::string(300000, 'b'));
    EXPECT_EQ(answers[0]->exit_code, 3);
    ASSERT_TRUE(answers[1].has_value());
    EXPECT_EQ(answers[1]->out, "uno");
    EXPECT_EQ(answers[1]->err, "dos");
    EXPECT_EQ(answers[1]->exit_code, 0);
    // A start that fails is that child's answer alone.
    EXPECT_FALSE(answers[2].has_value());
    ASSERT_TRUE(answers[3].has_value());
    EXPECT_EQ(answers[3]->out, std::string(300000, 'c'));
}

TEST(RunAllToEnd, NoChildrenIsNoAnswers) { EXPECT_TRUE(run_all_to_end({}).empty()); }

}  // namespace
}  // namespace savrun::platform
