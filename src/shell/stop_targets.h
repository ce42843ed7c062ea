// Everything the orderly stop closes and empties: the registries of child
// processes, the shared state of runs, sign-ins and meetings, and how a
// process tree is stopped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/error.h"

namespace savrun::agents {
class Runs;
}
namespace savrun::auth {
class Logins;
}
namespace savrun::juntas {
class Juntas;
}
namespace savrun::core {
class PidRegistry;
}
namespace savrun::local_supabase {
struct SetupFlags;
}

namespace savrun::shell {

class StateRegistry;

struct StopTargets {
    std::shared_ptr<agents::Runs> runs;
    std::shared_ptr<auth::Logins> logins;
    std::shared_ptr<juntas::Juntas> juntas;
    core::PidRegistry* acp_servers = nullptr;    // ACP_SERVER_PIDS
    core::PidRegistry* profile_pids = nullptr;   // PROFILE_PIDS
    core::PidRegistry* local_sb_pids = nullptr;  // LOCAL_SB_PIDS
    local_supabase::SetupFlags* local_sb_setup = nullptr;
    // Starts stopping one process tree and does not wait for it; the error
    // when that cannot be started.
    std::function<Result<void>(std::uint32_t pid)> start_kill;
};

// The application's own: the shared state objects in `states` and the
// process-wide registries.
StopTargets process_stop_targets(const StateRegistry& states);

}  // namespace savrun::shell
