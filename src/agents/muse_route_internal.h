// The steps of Muse Code's route (agents/muse_route.h): its own and its
// tests', no other subsystem's.
#pragma once

#include "agents/muse_route.h"

namespace savrun::agents {

// How Muse's run ended, as the preparation shapes a route's end.
RouteOutcome muse_route_outcome(acp::MuseOutcome outcome);

}  // namespace savrun::agents
