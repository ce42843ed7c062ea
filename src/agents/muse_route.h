// Muse Code: the run preparation's route for it. The prompt goes through a
// private file in the temporary folder (deleted when the run ends); the
// run never gets a shell, whatever the request's terminal level.
#pragma once

#include "acp/acp.h"
#include "agents/ollama_route.h"
#include "agents/run_preparation.h"
#include "base/error.h"

namespace savrun::agents {

// The route: the installed program, the prompt file, the runner. A runner
// that could not start or watch the program ends the run with its text.
Result<RouteOutcome> run_muse_route(const RouteCall& call);

}  // namespace savrun::agents
