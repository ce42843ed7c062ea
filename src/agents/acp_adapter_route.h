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

// npx for an agent started through npm (ACP_NPX_MISSING when it is not on
// the PATH), else the installed build's program (ACP_NOT_INSTALLED while
// there is no completed install: the preparation's check can lose a race
// with a removal). Both name the agent in "agente".
Result<std::filesystem::path> acp_adapter_program(const core::ProviderSpec& spec);

// The session's settings for the run.
acp::AcpSessionConfig acp_adapter_session_config(const RouteCall& call, const core::ProviderSpec& spec,
                                                 const core::ApiProvider& provider);

// The route: the adapter's command (its refusals refuse the run and start
// nothing), the MCP list, the session, and its outcome.
Result<RouteOutcome> run_acp_adapter_route(const RouteCall& call);

}  // namespace savrun::agents
