// The refusal every installation, sign-in and run of a candidate agent meets.
#pragma once

#include "base/error.h"
#include "core/agent_kind.h"

namespace savrun::core {

// AGENTS_PROVIDER_PENDING for the candidate agents kimi and grok, which this
// platform does not enable; nothing for every other agent.
Result<void> provider_pending_gate(AgentKind kind);

}  // namespace savrun::core
