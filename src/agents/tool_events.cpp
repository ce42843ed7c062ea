#include "agents/tool_events.h"

#include <mutex>
#include <shared_mutex>

#include "agents/tool_uses.h"

namespace savrun::agents {

void emit_line_tool_uses(const RunContext& run, core::AgentKind agent, std::string_view line,
                         const EmitGuard& guard) {
    for (auto& use : skill_and_mcp_uses(agent, line)) {
        // Held until the event is out, so that no change of account falls
        // between the check and the emission.
        std::shared_lock lock(core::current_account_lock());
        if (!core::identity_matches_locked(run.identity)) continue;
        if (guard && !guard()) continue;
        (void)emit_agent_tool(*run.events, AgentTool{run.identity, run.run_id, use.kind, std::move(use.key)});
    }
}

}  // namespace savrun::agents
