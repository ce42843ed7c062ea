// Which skills and MCP servers an agent used, read from one line of its
// JSON output: an MCP tool names its server, the Skill tool names its
// skill, and reading or running something under a skill's folder (a path
// or command with "SKILL.md") counts as using that skill.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/run_steps.h"
#include "core/agent_kind.h"

namespace savrun::agents {

struct ToolUseFound {
    ToolKind kind = ToolKind::Skill;
    std::string key;  // the server's or the skill's name

    friend bool operator==(const ToolUseFound&, const ToolUseFound&) = default;
};

// The uses a Claude Code or Codex line shows, in order, repeats included;
// nothing for other agents and for lines that are not JSON.
std::vector<ToolUseFound> skill_and_mcp_uses(core::AgentKind agent, std::string_view line);
// The same of a line already read as JSON.
std::vector<ToolUseFound> skill_and_mcp_uses_in_value(core::AgentKind agent, const nlohmann::json& value);

// The name of the folder that holds the first "SKILL.md" of the text, when
// it is made only of Unicode letters and digits, "-", "." and "_".
std::optional<std::string> skill_name_from_path(std::string_view text);

}  // namespace savrun::agents
