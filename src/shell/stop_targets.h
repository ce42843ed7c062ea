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
namespace savrun::voz {
class Juntas;
}
namespace savrun::core {
class PidRegistry;
}
namespace savrun::core::rows {
class StateRegistry;
}
namespace savrun::local_supabase {
struct SetupFlags;
}

namespace savrun::shell {

using core::rows::StateRegistry;

// Every member is owned (shared), never borrowed: the stop's threads may
// outlive the bounded wait for them and keep reading while the application
// frees its state.
struct StopTargets {
    std::shared_ptr<agents::Runs> runs;
    std::shared_ptr<auth::Logins> logins;
    std::shared_ptr<voz::Juntas> juntas;
    std::shared_ptr<core::PidRegistry> acp_servers;    // ACP_SERVER_PIDS
    std::shared_ptr<core::PidRegistry> profile_pids;   // PROFILE_PIDS
    std::shared_ptr<core::PidRegistry> local_sb_pids;  // LOCAL_SB_PIDS
    std::shared_ptr<local_supabase::SetupFlags> local_sb_setup;
    // Starts stopping one process tree and does not wait for it; the error
    // when that cannot be started. It owns whatever it reaches.
    std::function<Result<void>(std::uint32_t pid)> start_kill;
};

// The application's own: the shared state objects in `states` (the
// registries point into objects the registry keeps alive) and the
// process-wide registry of profile processes.
StopTargets process_stop_targets(const StateRegistry& states);

}  // namespace savrun::shell
