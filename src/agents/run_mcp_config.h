// A run's MCP servers and code map as Claude Code or Codex read them: for
// Claude Code a file of servers its command line points to, for Codex "-c"
// overrides. Secret values never go into either: they travel in the agent
// process's environment as "SAVRUN_MCP_<index>_<NAME>", and the
// configuration names the variable.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "agents/agent_args.h"
#include "agents/run_files.h"
#include "agents/run_request.h"
#include "base/error.h"
#include "core/identity.h"

namespace savrun::agents {

// "['a','b']"; "[]" for none.
std::string toml_literal_list(const std::vector<std::string>& items);

// The code map's MCP server, as (the "graphify-mcp" program, the map file):
// both must be present, the map a file (not a folder, not a link).
std::optional<std::pair<std::string, std::string>> code_map_server(const std::optional<std::string>& code_map);

// The configuration and, for Claude Code, its file, removed when dropped.
struct RunMcpSetup {
    McpRunConfig config;
    std::optional<RunFile> file;
};

// None for a run without usable servers nor code map, and for every kind
// but Claude Code and Codex (Kimi Code and Grok Build with any server or a
// code map fail with AGENTS_MCP_UNSUPPORTED). Only servers named in
// `allowed` are kept. Codex fails with MCP_ENV_COLLISION when two stdio
// servers declare the same variable. A Claude file that cannot be written
// leaves the run without any MCP configuration.
Result<std::optional<RunMcpSetup>> build_run_mcp_config(const RunRequest& run,
                                                         const std::optional<std::string>& code_map,
                                                         const core::Identity& identity,
                                                         const std::set<std::string>& allowed);

}  // namespace savrun::agents
