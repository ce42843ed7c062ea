#include "shell/stop_targets.h"

#include "acp/acp.h"
#include "agents/agents.h"
#include "auth/auth.h"
#include "core/process_kill.h"
#include "core/profile_processes.h"
#include "local_supabase/local_supabase.h"
#include "shell/invocation.h"
#include "core/state_registry.h"
#include "voz/voz.h"

namespace savrun::shell {

StopTargets process_stop_targets(const StateRegistry& states) {
    StopTargets targets;
    targets.runs = states.shared<agents::Runs>();
    targets.logins = states.shared<auth::Logins>();
    targets.juntas = states.shared<voz::Juntas>();
    targets.acp_servers = states.shared<acp::AcpServerPids>();
    // The process-wide registry is never freed.
    targets.profile_pids = std::shared_ptr<core::PidRegistry>(std::shared_ptr<void>(), &core::profile_pids());
    targets.local_sb_pids = states.shared<local_supabase::LocalSbPids>();
    targets.local_sb_setup = states.shared<local_supabase::SetupFlags>();
    targets.start_kill = [](std::uint32_t pid) -> Result<void> {
        // The pending kill is let go at once: its signals are already sent.
        TRY(core::start_kill_tree(pid), [](auto&& e) { return as_error(std::move(e)); });
        return {};
    };
    return targets;
}

}  // namespace savrun::shell
