// Cutting texts, shell-command labels, escapes and the small step helpers.
#include "agents/run_text.h"

#include <gtest/gtest.h>

#include "agents/step_helpers.h"

namespace savrun::agents {
namespace {

using nlohmann::json;

// The limit n counts characters left after trimming, and the ellipsis comes on top of it: the
// third case keeps 3 characters and returns 4. Trimming also covers the no-break and ideographic
// spaces. The cut end is trimmed again, so "hola mundo" at 5 gives "hola " and then "hola…".
TEST(TruncateEllipsis, Cases) {
    struct Case {
        std::string text;
        std::size_t n;
        std::string cut;
    } cases[] = {
        {"  hola  ", 4, "hola"},                  // exactly n after trimming: whole
        {"hola mundo", 5, "hola…"},               // white space at the cut's end removed
        {"\u00A0ñandú\u3000", 3, "ñan…"},         // characters, not bytes
        {"", 0, ""},
        {"abc", 0, "…"},
        {"ñandú", 5, "ñandú"},                    // more bytes than n, as many characters: whole
        {"ñandú", 4, "ñand…"},
        {" ñandú ", 7, "ñandú"},                  // as many bytes as n once trimmed
    };
    for (const auto& c : cases) EXPECT_EQ(truncate_ellipsis(c.text, c.n), c.cut) << c.text;
}

// Only the cmd and PowerShell wrappers are peeled off, while "bash -c ls" stays whole. The
// PowerShell flag matches in either case and in its short form, and a quoted program path may hold
// spaces. A line feed becomes " ⏎ " but a carriage return before it stays. A lone quote has no
// partner to be stripped with, so it is kept.
TEST(ShellCommandLabel, Cases) {
    struct Case {
        std::string command;
        std::string label;
    } cases[] = {
        {R"(powershell.exe -NoProfile -Command "Get-ChildItem")", "Get-ChildItem"},
        {"cmd.exe /c dir", "dir"},
        {"bash -c ls", "bash -c ls"},
        {R"("C:\Program Files\PowerShell\7\pwsh.exe" -c "Write-Output \"hola\"")", R"(Write-Output "hola")"},
        {"pwsh -NoLogo -COMMAND Get-Date", "Get-Date"},
        {"git status\ngit diff", "git status ⏎ git diff"},
        {"echo a\r\nb", "echo a\r ⏎ b"},
        {"\"", "\""},
        {"  \"ls -la\"  ", "ls -la"},
    };
    for (const auto& c : cases) EXPECT_EQ(shell_command_label(c.command), c.label) << c.command;

    // One character over the limit: 300 stay and the ellipsis is added after them.
    const auto label = shell_command_label(std::string(301, 'x'));
    EXPECT_EQ(label, std::string(300, 'x') + "…");
}

// A sequence runs from ESC and its bracket to the next letter. The literal for the lone ESC is
// split in two because b is a hex digit and would otherwise be read as part of the \x escape.
TEST(StripAnsi, Cases) {
    struct Case {
        std::string text;
        std::string clean;
    } cases[] = {
        {"\x1b[31merror:\x1b[0m falló", "error: falló"},
        {"\x1b[1;32", ""},                     // no letter follows: the rest goes
        {"a\x1b" "b", "ab"},                   // a lone ESC goes, the character stays
        {"\x1b\x1b[2Kx", "x"},
        {"fin\x1b", "fin"},
        {"ñ\x1b[0mú", "ñú"},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_ansi(c.text), c.clean);
}

// Lines are trimmed only at their ends, so the carriage return goes and the double space inside
// "WARN  x" stays. "warn z" would be the fourth warning and is left out.
TEST(WarningSteps, FirstThreeWarningLinesInTheirOwnCase) {
    const auto steps = warning_steps("Warning: deprecated flag\nok\n  WARN  x\r\nwarning: y\nwarn z\n");
    // Stops the test on a wrong count, since the indexing below would read past the end.
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0], (RunStep{StepKind::Warn, StepLevel::Warn, "Warning: deprecated flag", std::nullopt, std::nullopt}));
    EXPECT_EQ(steps[1].text, "WARN  x");
    EXPECT_EQ(steps[2].text, "warning: y");
}

// At the start of a line the prefix is enough, so "warned" counts; further in, "warn" counts as a
// separate word but "rewarn" and "warnings" do not. Colour codes are removed before matching.
TEST(WarningSteps, WhatCountsAsAWarningLine) {
    struct Case {
        std::string text;
        std::size_t steps;
    } cases[] = {
        {"rewarn: x", 0},
        {"a warn b", 1},
        {"\x1b[33mwarning\x1b[0m: coloured", 1},
        {"warned", 1},  // begins with "warn"
        {"no warnings here", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(warning_steps(c.text).size(), c.steps) << c.text;
    // The step text is cut at 220 characters: the 5 of "warn " plus 215 of the 300 w's.
    EXPECT_EQ(warning_steps("warn " + std::string(300, 'w'))[0].text, "warn " + std::string(215, 'w') + "…");
}

// Lines are cleaned and trimmed before the emptiness check, so a line holding just a colour reset
// is passed over. The second argument comes back when no line has text left.
TEST(LastCleanLine, SkipsBlankAndColourOnlyLines) {
    EXPECT_EQ(last_clean_line("uno\n  error: dos  \n\x1b[0m\n   \n", "nada"), "error: dos");
    EXPECT_EQ(last_clean_line("\n\x1b[31m\x1b[0m\n", "nada"), "nada");
}

// file_path wins over path, but a value that is not a string is passed over and the next key is
// tried. An array instead of an object gives no path.
TEST(StepHelpers, ToolInputPath) {
    EXPECT_EQ(tool_input_path(json::parse(R"({"path":"b","file_path":"a"})")), "a");
    EXPECT_EQ(tool_input_path(json::parse(R"({"notebook_path":"n.ipynb"})")), "n.ipynb");
    EXPECT_EQ(tool_input_path(json::parse(R"({"file_path":3,"path":"p"})")), "p");
    EXPECT_FALSE(tool_input_path(json::parse(R"(["file_path"])")));
}

// Of the five blocks, just the two objects whose type is the string "tool_use" count; the bare
// string and the numeric type are ignored. Content that is not an array, or a line that is not an
// object, counts as 0 instead of throwing.
TEST(StepHelpers, CountContentBlocks) {
    const auto line = json::parse(
        R"({"type":"assistant","message":{"content":[{"type":"tool_use"},{"type":"text"},{"type":"tool_use"},"tool_use",{"type":1}]}})");
    EXPECT_EQ(count_content_blocks(line, "tool_use"), 2u);
    EXPECT_EQ(count_content_blocks(json::parse(R"({"message":{"content":"x"}})"), "tool_use"), 0u);
    EXPECT_EQ(count_content_blocks(json::parse("[]"), "tool_use"), 0u);
}

TEST(StepHelpers, InfoStepCutsItsDetail) {
    const auto step = info_step(StepKind::Read, "Leyendo", std::string(200, 'p'));
    EXPECT_EQ(step, (RunStep{StepKind::Read, StepLevel::Info, "Leyendo", std::string(180, 'p') + "…", std::nullopt}));
}

// Entries without a path and entries that are not objects are skipped, and the others keep their
// order.
TEST(StepHelpers, ChangePathsAndCutTexts) {
    const auto item = json::parse(R"({"changes":[{"path":"a.ts"},{"kind":"add"},"b.ts",{"path":"c.ts"}]})");
    EXPECT_EQ(change_paths(item), (std::vector<std::string>{"a.ts", "c.ts"}));
    EXPECT_TRUE(change_paths(json::parse(R"({"changes":{}})")).empty());

    // The 3 limits how many texts are kept, so "d" goes; each text is cut separately at 80
    // characters.
    const std::vector<std::string> paths = {std::string(81, 'a'), "b", "c", "d"};
    EXPECT_EQ(cut_texts(paths, 3), (std::vector<std::string>{std::string(80, 'a') + "…", "b", "c"}));
    EXPECT_EQ(cut_texts({"x"}, 3), (std::vector<std::string>{"x"}));
}

TEST(StepHelpers, UpdateContentText) {
    EXPECT_EQ(update_content_text(json::parse(R"({"content":{"type":"text","text":"trozo"}})")), "trozo");
    EXPECT_FALSE(update_content_text(json::parse(R"({"content":{"text":1}})")));
    EXPECT_FALSE(update_content_text(json::parse(R"({"content":"trozo"})")));
}

}  // namespace
}  // namespace savrun::agents
