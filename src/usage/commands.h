// The usage subsystem's commands.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/agent_kind.h"
#include "core/command_row.h"
#include "core/identity.h"
#include "usage/agent_usage.h"
#include "usage/local_models.h"

namespace savrun::usage {

// The agent's report for the account; the command fails only for an
// unsupported agent, an account or Antigravity-owner problem, or a change of
// account while it worked. An error showing an expired saved sign-in marks
// that sign-in expired.
Result<nlohmann::ordered_json> agent_usage(AgentUsage& usage, core::AgentKind agent,
                                           const std::optional<core::Identity>& identity);

// The agent's models for the account as [{"id", "label", "desc"}, …]; a
// change of account (or of Antigravity's owner) while it worked replaces
// any result.
Result<nlohmann::ordered_json> agent_models(AgentUsage& usage, core::AgentKind agent,
                                            const std::optional<core::Identity>& identity);

// `ollama_pull` and `system_specs` are local_models.h's.

// The rows of this subsystem's commands, for the shell's table.
core::rows::CommandRows command_rows(const core::rows::StateRegistry& states);

}  // namespace savrun::usage
