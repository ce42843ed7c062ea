// The failure class of a run and the other result helpers of the run core.
#include "agents/run_failure.h"

#include <gtest/gtest.h>

#include "agents/graph_calls.h"
#include "agents/run_helpers.h"
#include "support/temp_dir.h"

namespace savrun::agents {
namespace {

// A success gives no failure whatever its texts say. Otherwise a limit phrase wins over a sign-in
// one, even when the two come from different texts, as with "run /login" in the output and "usage
// limit" in the message.
TEST(ClassifyRunFailure, Cases) {
    struct Case {
        const char* name;
        bool succeeded;
        std::string output;
        std::string message;
        std::optional<RunFailure> failure;
    } cases[] = {
        {"a rate limit in capitals", false, "", "Error: Rate Limit exceeded", RunFailure::Limit},
        {"only a sign-in request", false, "Please run /login", "", RunFailure::Auth},
        {"sign-in and usage limit together", false, "run /login", "You reached your usage limit", RunFailure::Limit},
        {"nothing known", false, "algo salió mal", "exit code: 1", RunFailure::Error},
        {"a success whatever it says", true, "unauthorized quota", "rate limit", std::nullopt},
        // Unicode lower case: the dotted capital I becomes a plain i.
        {"a sign-in request beyond ASCII", false, "", "PLEASE LOG \u0130N", RunFailure::Auth},
        {"a limit beyond ASCII", false, "", "L\u0130M\u0130T REACHED", RunFailure::Limit},
        {"try again later", false, "Try Again Later", "", RunFailure::Limit},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classify_run_failure(c.succeeded, c.output, c.message), c.failure) << c.name;
}

TEST(ClassifyRunFailure, OnlyTheTailOfALongOutputIsSearched) {
    std::string output = "quota";
    // The word sits in bytes 0 to 4, while the last 4,000 of the 10,000 bytes start at 6,000, so
    // the search sees nothing but filler.
    output.resize(10'000, 'x');
    EXPECT_EQ(classify_run_failure(false, output, ""), RunFailure::Error);

    // "é" (two bytes) across the cut 4,000 bytes from the end: the whole
    // output is searched.
    std::string split = "quota";
    // With 5,999 bytes before it, the next character takes bytes 5,999 and 6,000, and the cut at
    // 10,000 - 4,000 = 6,000 lands on its second byte, 0xA9.
    split.resize(10'000 - 4'001, 'x');
    split += "é";
    split.resize(10'000, 'x');
    ASSERT_EQ(static_cast<unsigned char>(split[split.size() - 4'000]), 0xA9);
    EXPECT_EQ(classify_run_failure(false, split, ""), RunFailure::Limit);

    // A phrase inside the last 4,000 bytes is found.
    std::string late(10'000, 'x');
    late.replace(late.size() - 100, 5, "quota");
    EXPECT_EQ(classify_run_failure(false, late, ""), RunFailure::Limit);
}

TEST(GraphCallReports, CountsCharactersClipsInputAndMeasuresFiles) {
    test::TempDir project;
    // 41 characters make 10 tokens at four to a token, the remainder dropped; that is the raw size
    // expected for the cited file.
    test::write_file(project / "src/auth.ts", std::string(41, 'a'));
    const std::string long_input = "{\"q\":\"" + std::string(192, 'q') + "\"}";  // 200 characters
    const std::vector<GraphCall> calls = {
        {"query_graph", R"({"q":"x"})", "123456789"},
        {"get_node", long_input, "ver src/auth.ts:12 y src/auth.ts, también ñandú.md"},
    };
    const auto reports = graph_call_reports(calls, project.path());
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], (GraphCallReport{"query_graph", R"({"q":"x"})", 2, 0, 0}));
    EXPECT_EQ(reports[1].tool, "get_node");
    ASSERT_EQ(long_input.size(), 200u);
    EXPECT_EQ(reports[1].input, long_input.substr(0, 160) + "…");
    // Counting bytes would give another number: the text has 53, and 53 / 4 is 13, against 50 / 4
    // = 12.
    EXPECT_EQ(reports[1].tokens, 50u / 4);  // 50 characters, "ñ" and "ú" counted once
    // src/auth.ts is cited twice, once with a line suffix, and counts once; ñandú.md does not
    // exist in the project and adds nothing.
    EXPECT_EQ(reports[1].files, 1u);
    EXPECT_EQ(reports[1].raw_tokens, 10u);
}

TEST(AgentDisplayName, EveryKind) {
    std::vector<std::string_view> names;
    for (auto kind : core::kAllAgents) names.push_back(agent_display_name(kind));
    // The names follow the order of kAllAgents, so a kind added or moved there needs the same
    // change here.
    EXPECT_EQ(names, (std::vector<std::string_view>{"Claude", "Codex", "Antigravity", "Ollama", "Qwen Code",
                                                     "DeepAgents", "Mistral Vibe", "OpenCode", "Muse Code",
                                                     "Kimi Code", "Grok Build"}));
}

TEST(TempFileGuard, DeletesItsFileOnRelease) {
    test::TempDir dir;
    const auto file = test::write_file(dir / "savrun-settings-r1.json", "{}");
    {
        TempFileGuard guard(file);
        // The move hands over the duty to delete: the file must still be there while both guards
        // live, and it goes when the scope ends.
        TempFileGuard moved(std::move(guard));
        EXPECT_TRUE(std::filesystem::exists(file));
    }
    EXPECT_FALSE(std::filesystem::exists(file));
    {
        TempFileGuard missing(dir / "ya-no-existe.json");  // a failed deletion is ignored
        TempFileGuard none;
    }
    EXPECT_TRUE(std::filesystem::exists(dir.path()));
}

}  // namespace
}  // namespace savrun::agents
