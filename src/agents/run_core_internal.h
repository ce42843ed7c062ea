// The steps of the run core (agents/run_core.h): its own, the preparation's
// and its tests', no other subsystem's.
#pragma once

#include "agents/run_core.h"

namespace savrun::agents {

// The names of the servers that may go to the agent: empty for every kind
// but Claude Code and Codex; a valid name other than "graphify" whose
// connector is usable.
std::set<std::string> collect_usable_connectors(const RunRequest& request, const core::Identity& identity,
                                                const RunCoreServices& services);

// The settings file of a Claude team agent: no hooks, no git instructions,
// no CLAUDE.md files and no automatic memory.
inline constexpr std::string_view kTeamSettingsJson =
    R"({"disableAllHooks":true,"includeGitInstructions":false,"env":{"CLAUDE_CODE_DISABLE_CLAUDE_MDS":"1","CLAUDE_CODE_DISABLE_AUTO_MEMORY":"1"}})";

// One attempt: the result, also for a run that ended badly; an error text
// for a refusal before launch, a failed collection, or a change of account
// (or of Antigravity's owner) while it ran.
Result<RunResult> run_core(const RunRequest& request, const CoreRun& run, Runs& runs, const RunCoreServices& services);

}  // namespace savrun::agents
