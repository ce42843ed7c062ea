// The agents reached through an ACP adapter (Qwen Code, DeepAgents, Mistral
// Vibe, OpenCode): the run preparation's route for them. The adapter runs
// as the account's process with its profile folder as home, the provider,
// key and address the account chose, and a model only when the run names a
// valid one; it may read, edit only when the run allows edits, fetch, and
// never runs commands (the preparation keeps its terminal at none).
#pragma once

#include <filesystem>

#include "acp/acp.h"
#include "agents/ollama_route.h"
#include "agents/run_preparation.h"
#include "base/error.h"
#include "core/provider_spec.h"

namespace savrun::agents {

// The route: the adapter's command (its refusals refuse the run and start
// nothing), the MCP list, the session, and its outcome.
Result<RouteOutcome> run_acp_adapter_route(const RouteCall& call);

}  // namespace savrun::agents
