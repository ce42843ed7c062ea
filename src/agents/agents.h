// What other subsystems may use of the agent runs: the shared state of runs
// (registration, cancellation marks, the closing mark) and the sink through
// which a run's live events leave, and Claude Code's initialize probe.
#pragma once

#include "agents/acp_adapter_route.h"
#include "agents/agent_probes.h"
#include "agents/agy_acp_route.h"
#include "agents/muse_route.h"
#include "agents/run_events.h"
#include "agents/run_core.h"
#include "agents/run_preparation.h"
#include "agents/runs.h"
