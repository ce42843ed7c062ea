// The steps of a run's preparation (agents/run_preparation.h): its own and its
// tests', no other subsystem's.
#pragma once

#include "agents/run_preparation.h"

namespace savrun::agents {

// For the candidate agents that would run through an ACP adapter still
// under verification: refuses a capability not verified there
// (AGENTS_CAPABILITY_UNVERIFIED with "agente" and "capacidad"), an invalid
// terminal level, and a prompt over 4,194,304 bytes.
Result<void> check_acp_candidate_capabilities(const RunRequest& request,
                                              const std::optional<std::string>& private_dir);

// The signed-in account is still `identity` and may use Antigravity's own
// program.
Result<void> check_agy_run_owner(const core::Identity& identity);

}  // namespace savrun::agents
