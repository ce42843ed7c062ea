// The skills and MCP servers an agent uses, sent to the page as they show
// up in its output, one "agent-tool" event per use.
#pragma once

#include <string_view>

#include "agents/run_events.h"
#include "core/agent_kind.h"

namespace savrun::agents {

// Sends every use that the line shows (repeats included, in order), each
// under the current account's read lock and only while the run's account
// (and the guard, when given) still allows it. Failures are dropped: the
// event is lost for the live view only.
void emit_line_tool_uses(const RunContext& run, core::AgentKind agent, std::string_view line,
                         const EmitGuard& guard = {});
// The same for a line already read as JSON.
void emit_value_tool_uses(const RunContext& run, core::AgentKind agent, const nlohmann::json& value,
                          const EmitGuard& guard = {});

}  // namespace savrun::agents
