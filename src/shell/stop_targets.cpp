#include "shell/stop_targets.h"

#include "acp/server_pids.h"
#include "agents/runs.h"
#include "auth/logins.h"
#include "core/process_kill.h"
#include "core/profile_processes.h"
#include "local_supabase/shutdown_marks.h"
#include "shell/invocation.h"
#include "shell/state_registry.h"
#include "voz/juntas.h"

namespace savrun::shell {

StopTargets process_stop_targets(const StateRegistry& states) {
    StopTargets targets;
    targets.runs = states.shared<agents::Runs>();
    targets.logins = states.shared<auth::Logins>();
    targets.juntas = states.shared<juntas::Juntas>();
    targets.acp_servers = &acp::acp_server_pids();
    targets.profile_pids = &core::profile_pids();
    targets.local_sb_pids = &local_supabase::local_sb_pids();
    targets.local_sb_setup = &local_supabase::setup_flags();
    targets.start_kill = [](std::uint32_t pid) -> Result<void> {
        // The pending kill is let go at once: its signals are already sent.
        auto pending = core::start_kill_tree(pid);
        if (!pending) return std::unexpected(as_error(std::move(pending.error())));
        return {};
    };
    return targets;
}

}  // namespace savrun::shell
