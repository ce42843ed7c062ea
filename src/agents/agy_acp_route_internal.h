// The steps of Antigravity's ACP route (agents/agy_acp_route.h): its own, the
// other ACP routes' and its tests', no other subsystem's.
#pragma once

#include "agents/agy_acp_route.h"

namespace savrun::agents {

// The session's settings for the run.
acp::AcpSessionConfig agy_acp_session_config(const RouteCall& call);

// The class an in-process runner named ("cancelled", "stalled", "timeout",
// "auth", "limit"; any other word is an error); none for none.
std::optional<RunFailure> failure_class(const std::optional<std::string>& outcome);

// How the session ended, as the preparation shapes a route's end.
RouteOutcome route_outcome_of(acp::AcpSessionOutcome outcome);

}  // namespace savrun::agents
