// The command line of an agent's own program (Claude Code, Codex, the
// Antigravity CLI) for one run, with the checks of the run's model, effort,
// session, terminal level and allowed commands, and its permissions turned
// into the program's own switches. The prompt never goes on the line: it is
// written to the program's standard input.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agents/run_request.h"
#include "base/error.h"
#include "core/session_id.h"
#include "mcp/mcp.h"

namespace savrun::agents {

// What a Claude Code or Codex run gets of its MCP servers and code map.
struct McpRunConfig {
    std::vector<mcp::McpServer> servers;  // kept for the run, in the request's order
    std::vector<std::string> args;        // Codex: "-c" overrides in pairs
    std::vector<std::pair<std::string, std::string>> env;  // secrets for the process
    // The code-map server: the program "graphify-mcp" and the map file.
    std::optional<std::pair<std::string, std::string>> graph;
    std::optional<std::string> config_path;  // Claude: the file written for the run
};

// Files of the run that the command line names.
struct AgentArgsPaths {
    std::optional<std::filesystem::path> workspace;      // the run's private folder
    std::optional<std::filesystem::path> team_settings;  // Claude team agents' settings file
};

// "savrun-settings-" + the run id keeping only ASCII letters, digits and
// "-" + ".json".
std::string team_settings_file_name(std::string_view run_id);

using core::is_valid_session_id;

// Claude's effort and model for Antigravity: "max" and "xhigh" become
// "high"; a "claude-" model drops the effort; another model loses a
// trailing "-low", "-medium" or "-high" when an effort is passed.
std::pair<std::optional<std::string>, std::optional<std::string>> antigravity_model_effort(
    const std::optional<std::string>& model, const std::optional<std::string>& effort);

// The argument list for claude, codex or antigravity. Fails, in this order,
// with AGENTS_MODEL_INVALID ("modelo"), AGENTS_EFFORT_INVALID ("nivel"),
// AGENTS_SESSION_ID_INVALID ("sesion"), AGENTS_TERMINAL_LEVEL_INVALID
// ("nivel") and AGENTS_COMMAND_INVALID ("comando"); white space alone is
// no model, effort or session.
Result<std::vector<std::string>> build_agent_args(const RunRequest& request, const McpRunConfig* config,
                                                  const AgentArgsPaths& paths);

}  // namespace savrun::agents
