#include "agents/run_steps.h"

#include <gtest/gtest.h>

namespace savrun::agents {
namespace {

using nlohmann::ordered_json;

TEST(ProgressNotes, ReadsMarkersBehindBulletsAndEmphasisOnce) {
    const std::string answer =
        "Hice los cambios.\r\n"
        "- **AVANCE:** tests en verde\r\n"
        "avance: tests en verde\n"
        "AVANCE:   \n"
        "  * Avance: segunda nota **\n"
        "Texto con AVANCE: en medio\n"
        "AVANCE:tercera";
    EXPECT_EQ(extract_progress_notes(answer),
              (std::vector<std::string>{"tests en verde", "segunda nota", "tercera"}));
}

TEST(ProgressNotes, NoMarkerGivesNoNotes) {
    EXPECT_TRUE(extract_progress_notes("").empty());
    EXPECT_TRUE(extract_progress_notes("Listo.\nAVANCE\nAVANCE :x\n").empty());
}

TEST(ClipText, CutsByCharactersAfterTrimming) {
    const std::string n300(300, 'n');
    EXPECT_EQ(clip_text("  " + n300 + "\n", 300), n300);
    EXPECT_EQ(clip_text(" " + n300 + "x ", 300), n300 + "…");
    // Characters, not bytes: "é" is two bytes.
    EXPECT_EQ(clip_text("éééé", 3), "ééé…");
    EXPECT_EQ(clip_text("   ", 3), "");
}

TEST(StepWriters, OptionalFieldsAreLeftOutNotNull) {
    std::vector<TimedStep> steps = {
        {RunStep{StepKind::Say, StepLevel::Info, "Hola", std::nullopt, std::nullopt}, 5},
        {RunStep{StepKind::Cmd, StepLevel::Info, "Ejecutando comando", "git status", "git status"}, 9},
        {RunStep{StepKind::Warn, StepLevel::Warn, "warning: x", std::nullopt, std::nullopt}, 12},
    };
    EXPECT_EQ(steps_json(steps).dump(),
              R"([{"t":5,"kind":"say","level":"info","text":"Hola"},)"
              R"({"t":9,"kind":"cmd","level":"info","text":"Ejecutando comando","detail":"git status",)"
              R"("command":"git status"},)"
              R"({"t":12,"kind":"warn","level":"warn","text":"warning: x"}])");
}

TEST(StepWriters, ToolUsesKeepKindKeyCountOrder) {
    std::vector<ToolUse> uses = {{ToolKind::Skill, "revisar", 2}, {ToolKind::Mcp, "graphify", 1}};
    EXPECT_EQ(tools_used_json(uses).dump(),
              R"([{"kind":"skill","key":"revisar","count":2},{"kind":"mcp","key":"graphify","count":1}])");
}

TEST(StepLog, StopsStoringAtFourHundred) {
    StepLog log;
    std::vector<RunStep> batch(399, RunStep{StepKind::Read, StepLevel::Info, "Leyendo", "a.txt", std::nullopt});
    log.append(batch, 1);
    std::vector<RunStep> two = {RunStep{StepKind::Edit, StepLevel::Info, "Editando", "b", std::nullopt},
                                RunStep{StepKind::Edit, StepLevel::Info, "Editando", "c", std::nullopt}};
    log.append(two, 2);
    const auto copy = log.copy();
    ASSERT_EQ(copy.size(), kStepLogLimit);
    EXPECT_EQ(copy.back().step.detail, "b");
    EXPECT_EQ(copy.back().t, 2u);
}

}  // namespace
}  // namespace savrun::agents
