// The steps of the ACP adapter's route (agents/acp_adapter_route.h): its own
// and its tests', no other subsystem's.
#pragma once

#include "agents/acp_adapter_route.h"

namespace savrun::agents {

// npx for an agent started through npm (ACP_NPX_MISSING when it is not on
// the PATH), else the installed build's program (ACP_NOT_INSTALLED while
// there is no completed install: the preparation's check can lose a race
// with a removal). Both name the agent in "agente".
Result<std::filesystem::path> acp_adapter_program(const core::ProviderSpec& spec);

// The session's settings for the run.
acp::AcpSessionConfig acp_adapter_session_config(const RouteCall& call, const core::ProviderSpec& spec,
                                                 const core::ApiProvider& provider);

}  // namespace savrun::agents
