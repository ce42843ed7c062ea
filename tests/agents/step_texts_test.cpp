#include "agents/step_texts.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "agents/run_supervision.h"
#include "support/recorded.h"

namespace savrun::agents {
namespace {

using core::AgentKind;
using nlohmann::json;

RunStep make(StepKind kind, std::string text, std::optional<std::string> detail = std::nullopt,
             std::optional<std::string> command = std::nullopt) {
    const auto level = kind == StepKind::Error ? StepLevel::Error : kind == StepKind::Warn ? StepLevel::Warn : StepLevel::Info;
    return RunStep{kind, level, std::move(text), std::move(detail), std::move(command)};
}

json assistant(json content) { return json{{"type", "assistant"}, {"message", {{"content", std::move(content)}}}}; }
json user(json content) { return json{{"type", "user"}, {"message", {{"content", std::move(content)}}}}; }
json tool_use(const std::string& name, json input, const std::string& id = "") {
    json use{{"type", "tool_use"}, {"name", name}, {"input", std::move(input)}};
    if (!id.empty()) use["id"] = id;
    return use;
}

TEST(ClaudeStepTexts, TextReadAndBashGiveTheirStepsAndOpenTwoCalls) {
    StepTexts texts(AgentKind::Claude);
    const auto line = assistant({{{"type", "text"}, {"text", "Voy a mirar."}},
                                 tool_use("Read", {{"file_path", "/p/src/a.cpp"}}, "t1"),
                                 tool_use("Bash", {{"command", "make test"}}, "t2")});
    EXPECT_EQ(texts.line_steps(line),
              (std::vector<RunStep>{make(StepKind::Say, "Voy a mirar."), make(StepKind::Read, "Leyendo", "/p/src/a.cpp"),
                                    make(StepKind::Cmd, "Ejecutando comando", "make test", "make test")}));
    EXPECT_EQ(open_tool_call_change(AgentKind::Claude, line), 2);
    const auto results = user({{{"type", "tool_result"}, {"tool_use_id", "t1"}, {"content", "ok"}},
                               {{"type", "tool_result"}, {"tool_use_id", "t2"}, {"content", "ok"}}});
    EXPECT_EQ(open_tool_call_change(AgentKind::Claude, results), -2);
    EXPECT_TRUE(texts.line_steps(results).empty());
}

TEST(ClaudeStepTexts, ToolNamesByTable) {
    struct Case {
        std::string name;
        json input;
        std::vector<RunStep> steps;
    };
    const std::vector<Case> cases = {
        {"Read", json::object(), {}},  // no path: no step
        {"Edit", {{"path", "b.ts"}}, {make(StepKind::Edit, "Editando", "b.ts")}},
        {"Write", {{"notebook_path", "n.ipynb"}}, {make(StepKind::Edit, "Escribiendo", "n.ipynb")}},
        {"Grep", {{"pattern", "TODO"}}, {make(StepKind::Read, "Buscando", "TODO")}},
        {"Glob", json::object(), {make(StepKind::Read, "Buscando", "en el proyecto")}},
        {"Task", json::object(), {make(StepKind::Step, "Pasando una parte a un subagente")}},
        {"WebSearch", json::object(), {make(StepKind::Step, "Consultando la web")}},
        {"mcp__github__create_issue", json::object(), {make(StepKind::Step, "Usando github", "create_issue")}},
        {"mcp__github", json::object(), {make(StepKind::Step, "Usando github")}},
        {"mcp__a__b__c", json::object(), {make(StepKind::Step, "Usando a", "b__c")}},
        {"bash", json::object(), {make(StepKind::Step, "Usando", "bash")}},
        {"PowerShell", {{"command", 7}}, {make(StepKind::Cmd, "Ejecutando comando", "", "")}},
    };
    for (const auto& c : cases) {
        StepTexts texts(AgentKind::Claude);
        const auto line = assistant({tool_use(c.name, c.input)});
        EXPECT_EQ(texts.line_steps(line), c.steps) << c.name;
        EXPECT_EQ(open_tool_call_change(AgentKind::Claude, line), 1) << c.name;
    }
}

TEST(ClaudeStepTexts, LongTextIsCutTo700Characters) {
    StepTexts texts(AgentKind::Claude);
    const std::string long_text(701, 'x');
    const auto steps = texts.line_steps(assistant({{{"type", "text"}, {"text", long_text}}}));
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].text, std::string(700, 'x') + "…");
    EXPECT_TRUE(texts.line_steps(assistant({{{"type", "text"}, {"text", "  \n"}}})).empty());
}

TEST(ClaudeStepTexts, ToolResultsGiveErrorsAndBashWarnings) {
    StepTexts texts(AgentKind::Claude);
    (void)texts.line_steps(assistant({tool_use("Bash", {{"command", "cargo build"}}, "b1"),
                                      tool_use("Read", {{"file_path", "x"}}, "r1"),
                                      tool_use("Edit", {{"file_path", "y"}}, "e1")}));
    std::string warnings;
    for (int i = 0; i < 5; ++i) warnings += "warning: unused " + std::to_string(i) + "\n";
    const auto steps = texts.line_steps(user({
        {{"type", "tool_result"}, {"tool_use_id", "b1"}, {"content", warnings}},
        {{"type", "tool_result"}, {"tool_use_id", "r1"}, {"is_error", true}, {"content", "\n\x1b[31merror: no existe\x1b[0m\nmás"}},
        {{"type", "tool_result"}, {"tool_use_id", "e1"}, {"is_error", true}, {"content", "  \n"}},
    }));
    EXPECT_EQ(steps, (std::vector<RunStep>{make(StepKind::Warn, "warning: unused 0"), make(StepKind::Warn, "warning: unused 1"),
                                           make(StepKind::Warn, "warning: unused 2"),
                                           make(StepKind::Error, "error: no existe"),
                                           make(StepKind::Error, "La herramienta falló")}));
    // The id was taken out with its result: a repeat is no longer a Bash result.
    EXPECT_TRUE(texts.line_steps(user({{{"type", "tool_result"}, {"tool_use_id", "b1"}, {"content", warnings}}})).empty());
}

json item_event(const std::string& type, json item) { return json{{"type", type}, {"item", std::move(item)}}; }

TEST(CodexStepTexts, EventsByTable) {
    json five_changes = json::array();
    for (int i = 1; i <= 5; ++i) five_changes.push_back({{"path", "p" + std::to_string(i)}, {"kind", "update"}});
    std::string warnings;
    for (int i = 0; i < 5; ++i) warnings += "warning: w" + std::to_string(i) + "\n";
    struct Case {
        const char* name;
        json line;
        std::vector<RunStep> steps;
    };
    const std::vector<Case> cases = {
        {"command started", item_event("item.started", {{"type", "command_execution"}, {"command", "ls -la"}}),
         {make(StepKind::Cmd, "Ejecutando comando", "ls -la", "ls -la")}},
        {"mcp started", item_event("item.started", {{"type", "mcp_tool_call"}, {"server", "docs"}, {"tool", "search"}}),
         {make(StepKind::Step, "Usando docs", "search")}},
        {"message", item_event("item.completed", {{"type", "agent_message"}, {"text", "Listo."}}),
         {make(StepKind::Say, "Listo.")}},
        {"five files", item_event("item.completed", {{"type", "file_change"}, {"changes", five_changes}}),
         {make(StepKind::Edit, "Editando", "p1, p2, p3 y 2 más")}},
        {"one file", item_event("item.completed", {{"type", "file_change"}, {"changes", {{{"path", "solo.rs"}}}}}),
         {make(StepKind::Edit, "Editando", "solo.rs")}},
        {"exit 2 with output",
         item_event("item.completed", {{"type", "command_execution"}, {"exit_code", 2}, {"aggregated_output", "a\nfalta x\n\n\n"}}),
         {make(StepKind::Error, "Terminó con código 2: falta x")}},
        {"exit 2 without output", item_event("item.completed", {{"type", "command_execution"}, {"exit_code", 2}}),
         {make(StepKind::Error, "Terminó con código 2")}},
        {"exit 0 with warnings",
         item_event("item.completed", {{"type", "command_execution"}, {"exit_code", 0}, {"aggregated_output", warnings}}),
         {make(StepKind::Warn, "warning: w0"), make(StepKind::Warn, "warning: w1"), make(StepKind::Warn, "warning: w2")}},
        {"fractional exit code",
         item_event("item.completed", {{"type", "command_execution"}, {"exit_code", 2.5}, {"aggregated_output", "ok"}}),
         {}},
        {"mcp error without message",
         item_event("item.completed", {{"type", "mcp_tool_call"}, {"server", "docs"}, {"tool", "search"}, {"error", json::object()}}),
         {make(StepKind::Error, "docs · search: falló")}},
        {"mcp error null", item_event("item.completed", {{"type", "mcp_tool_call"}, {"error", nullptr}}), {}},
        {"reasoning", item_event("item.completed", {{"type", "reasoning"}, {"text", "hmm"}}), {}},
    };
    for (const auto& c : cases) {
        StepTexts texts(AgentKind::Codex);
        EXPECT_EQ(texts.line_steps(c.line), c.steps) << c.name;
    }
    EXPECT_EQ(open_tool_call_change(AgentKind::Codex, item_event("item.started", {{"type", "web_search"}})), 1);
    EXPECT_EQ(open_tool_call_change(AgentKind::Codex, item_event("item.completed", {{"type", "file_change"}})), -1);
    EXPECT_EQ(open_tool_call_change(AgentKind::Codex, item_event("item.completed", {{"type", "agent_message"}})), 0);
}

TEST(StderrSteps, LevelsByTable) {
    struct Case {
        std::string line;
        std::optional<RunStep> step;
    };
    const std::vector<Case> cases = {
        {"12:00  ERROR  boom", make(StepKind::Error, "boom")},
        {"WARN", make(StepKind::Warn, "WARN")},
        {"WARNING: x", make(StepKind::Warn, "WARNING: x")},
        {"warning: x", make(StepKind::Warn, "warning: x")},
        {"Error: x", make(StepKind::Error, "Error: x")},
        {"ERROR", make(StepKind::Error, "ERROR")},
        {"2024 WARN disco lleno", make(StepKind::Warn, "disco lleno")},
        {"INFO x", std::nullopt},
        {"xWARNx", std::nullopt},
        {"WARN1", make(StepKind::Warn, "WARN1")},
        {"   ", std::nullopt},
        {"\x1b[31merror: msg\x1b[0m", make(StepKind::Error, "error: msg")},
    };
    for (const auto& c : cases) EXPECT_EQ(stderr_line_step(c.line, AgentKind::Claude), c.step) << c.line;
}

// Codex 0.177.3 offline (its recorded standard error): its own log lines
// give no step; an error line of its own words still does.
TEST(StderrSteps, CodexLogLinesAreNotSteps) {
    std::size_t log_lines = 0;
    for (const auto& line : testing::recorded_lines(testing::kCodexRecording, "exec offline", "stderr")) {
        if (line.find(" ERROR codex_") != std::string::npos) ++log_lines;
        const auto step = stderr_line_step(line, AgentKind::Codex);
        EXPECT_TRUE(!step || step->text.find("codex_") == std::string::npos) << line;
    }
    EXPECT_GE(log_lines, 5u);
    EXPECT_EQ(stderr_line_step("2026-12-28T05:51:10.799348Z ERROR codex_models_manager::manager: x", AgentKind::Claude),
              make(StepKind::Error, "codex_models_manager::manager: x"));
    EXPECT_EQ(stderr_line_step("Error: Not logged in. Run `codex login` or set CODEX_API_KEY.", AgentKind::Codex),
              make(StepKind::Error, "Error: Not logged in. Run `codex login` or set CODEX_API_KEY."));
}

// Claude Code 2.1.358 without a network (its recorded lines): each retry
// that got no answer is one progress line; a retry on an answer of the
// service (an HTTP status) is not a lost connection.
TEST(ClaudeSteps, RetriesWithoutAnAnswerAreProgressLines) {
    std::vector<std::string> texts;
    StepTexts steps(AgentKind::Claude);
    for (const auto& line : testing::recorded_lines("claude-2.1.358.recorded.json", "run offline", "stdout"))
        for (const auto& step : steps.line_steps(nlohmann::json::parse(line)))
            if (step.kind == StepKind::Warn) texts.push_back(step.text);
    ASSERT_EQ(texts.size(), 10u);
    EXPECT_EQ(texts[0], "Sin conexión con Anthropic; reintento 1 de 10 en 1 s");
    EXPECT_EQ(texts[6], "Sin conexión con Anthropic; reintento 7 de 10 en 36 s");
    const auto overloaded = nlohmann::json::parse(
        R"({"type":"system","subtype":"api_retry","attempt":1,"max_retries":10,"retry_delay_ms":500,"error_status":529})");
    EXPECT_TRUE(steps.line_steps(overloaded).empty());
}

TEST(ToolUseCounts, EveryOccurrenceInOrderOfFirstSight) {
    const std::string mcp_a =
        R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"mcp__docs__search","input":{}}]}})";
    const std::string skill =
        R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Skill","input":{"skill":"pdf"}}]}})";
    const auto uses = count_tool_uses(AgentKind::Claude, mcp_a + "\r\n" + skill + "\nno json\n" + mcp_a + "\n" + mcp_a);
    ASSERT_EQ(uses.size(), 2u);
    EXPECT_EQ(uses[0], (ToolUse{ToolKind::Mcp, "docs", 3}));
    EXPECT_EQ(uses[1], (ToolUse{ToolKind::Skill, "pdf", 1}));
}

}  // namespace
}  // namespace savrun::agents
