#include "agents/tool_events.h"

#include <mutex>
#include <shared_mutex>

#include "agents/run_events_internal.h"
#include "agents/tool_uses.h"

namespace savrun::agents {

namespace {

void emit_uses(const RunContext& run, std::vector<ToolUseFound> uses, const EmitGuard& guard) {
    for (auto& use : uses) {
        // Held until the event is out, so that no change of account falls
        // between the check and the emission.
        std::shared_lock lock(core::current_account_lock());
        if (!core::identity_matches_locked(run.identity)) continue;
        if (guard && !guard()) continue;
        ignore_failure(emit_agent_tool(*run.events, AgentTool{run.identity, run.run_id, use.kind, std::move(use.key)}),
                       "a tool event nobody may see is dropped");
    }
}

}  // namespace

void emit_line_tool_uses(const RunContext& run, core::AgentKind agent, std::string_view line,
                         const EmitGuard& guard) {
    emit_uses(run, skill_and_mcp_uses(agent, line), guard);
}

void emit_value_tool_uses(const RunContext& run, core::AgentKind agent, const nlohmann::json& value,
                          const EmitGuard& guard) {
    emit_uses(run, skill_and_mcp_uses_in_value(agent, value), guard);
}

}  // namespace savrun::agents
