// Skills and MCP servers read from single output lines.
#include "agents/tool_uses.h"

#include <gtest/gtest.h>

namespace savrun::agents {
namespace {

using core::AgentKind;

std::string claude_tool_use(const std::string& name_and_input) {
    return R"({"type":"assistant","message":{"content":[{"type":"text","text":"x"},{"type":"tool_use","id":"t",)" +
           name_and_input + "}]}}";
}

ToolUseFound mcp(const char* key) { return {ToolKind::Mcp, key}; }
ToolUseFound skill(const char* key) { return {ToolKind::Skill, key}; }

TEST(SkillAndMcpUses, Cases) {
    struct Case {
        const char* name;
        AgentKind agent;
        std::string line;
        std::vector<ToolUseFound> uses;
    } cases[] = {
        {"an MCP tool names its server", AgentKind::Claude,
         claude_tool_use(R"("name":"mcp__github__create_issue")"), {mcp("github")}},
        {"a server name without a tool", AgentKind::Claude, claude_tool_use(R"("name":"mcp__jira")"), {mcp("jira")}},
        {"mcp__ alone", AgentKind::Claude, claude_tool_use(R"("name":"mcp__")"), {}},
        {"an empty server", AgentKind::Claude, claude_tool_use(R"("name":"mcp____x","input":{"path":"a/SKILL.md"})"), {}},
        {"Skill takes skill over name", AgentKind::Claude,
         claude_tool_use(R"("name":"Skill","input":{"name":"otro","skill":"pdf"})"), {skill("pdf")}},
        {"Skill with only name", AgentKind::Claude, claude_tool_use(R"("name":"Skill","input":{"name":"otro"})"),
         {skill("otro")}},
        {"Skill with neither", AgentKind::Claude, claude_tool_use(R"("name":"Skill","input":{"skill":3})"), {}},
        {"a Read of a SKILL.md", AgentKind::Claude,
         claude_tool_use(R"("name":"Read","input":{"file_path":"/p/.savrun/skills/mi-skill/SKILL.md"})"),
         {skill("mi-skill")}},
        {"the same path as a command", AgentKind::Claude,
         claude_tool_use(R"("name":"Bash","input":{"command":"cat .claude/skills/mi-skill/SKILL.md"})"),
         {skill("mi-skill")}},
        {"a file_path without SKILL.md hides the command", AgentKind::Claude,
         claude_tool_use(R"("name":"Bash","input":{"file_path":"a.ts","command":"cat s/x/SKILL.md"})"), {}},
        {"a folder name with a blank", AgentKind::Claude,
         claude_tool_use(R"("name":"Read","input":{"file_path":"skills/mi skill/SKILL.md"})"), {}},
        {"letters of any script", AgentKind::Claude,
         claude_tool_use(R"("name":"Read","input":{"path":"skills/análisis_2.0/SKILL.md"})"), {skill("análisis_2.0")}},
        {"two servers and a repeat in one line", AgentKind::Claude,
         R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"mcp__a__x"},{"type":"tool_use","name":"mcp__b__y"},{"type":"tool_use","name":"mcp__a__z"}]}})",
         {mcp("a"), mcp("b"), mcp("a")}},
        {"a user line", AgentKind::Claude,
         R"({"type":"user","message":{"content":[{"type":"tool_use","name":"mcp__a__x"}]}})", {}},
        {"a Codex MCP call starting", AgentKind::Codex,
         R"({"type":"item.started","item":{"type":"mcp_tool_call","server":"linear","tool":"t"}})", {mcp("linear")}},
        {"a Codex MCP call completing", AgentKind::Codex,
         R"({"type":"item.completed","item":{"type":"mcp_tool_call","server":"linear"}})", {}},
        {"a Codex MCP call without server", AgentKind::Codex,
         R"({"type":"item.started","item":{"type":"mcp_tool_call","server":""}})", {}},
        {"a Codex command reading a skill", AgentKind::Codex,
         R"({"type":"item.started","item":{"type":"command_execution","command":"bash -lc 'sed -n 1,80p skills/revisar/SKILL.md'"}})",
         {skill("revisar")}},
        {"a Codex command under a folder with a blank", AgentKind::Codex,
         R"({"type":"item.started","item":{"type":"command_execution","command":"cat \"mis skills/x y/SKILL.md\""}})", {}},
        {"another agent", AgentKind::Antigravity, claude_tool_use(R"("name":"mcp__github__x")"), {}},
        {"not JSON", AgentKind::Claude, "mcp__github__x", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(skill_and_mcp_uses(c.agent, c.line), c.uses) << c.name;
}

TEST(SkillNameFromPath, Cases) {
    struct Case {
        const char* text;
        std::optional<std::string> name;
    } cases[] = {
        {"SKILL.md", std::nullopt},
        {"cat SKILL.md", "cat"},
        {R"("C:\Users\ana\skills\informe"\SKILL.md)", "informe"},
        {"skills/uno//SKILL.md", "uno"},
        {"skills/'dos'/SKILL.md", "dos"},
        {"skills/a:b/SKILL.md", std::nullopt},
        {"skills/$x/SKILL.md", std::nullopt},
        {"skills/x/skill.md", std::nullopt},
        {"skills/\u00A0x\u3000/SKILL.md", "x"},
        {"a/SKILL.md y b/SKILL.md", "a"},
    };
    for (const auto& c : cases) EXPECT_EQ(skill_name_from_path(c.text), c.name) << c.text;
}

}  // namespace
}  // namespace savrun::agents
