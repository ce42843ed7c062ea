// Agent installation commands of the front end.
#pragma once

#include "setup/agent_remove.h"
#include "setup/candidate_acceptance.h"
#include "setup/install_cli.h"
#include "setup/latest_versions.h"
#include "setup/removal_plan.h"
#include "setup/update_cli.h"

#include "core/command_row.h"

namespace savrun::setup {

// The installation of an agent's CLI: null when it started or one of the
// same agent already runs; otherwise the refusal (nothing started, no event).
Result<nlohmann::ordered_json> install_cli(Installs& installs, core::AgentKind agent,
                                           const std::optional<core::Identity>& identity);

// The agents' latest versions; an absent `fresh` counts as false.
Result<nlohmann::ordered_json> latest_agent_versions(LatestVersions& versions, std::optional<bool> fresh);

// The rows of this subsystem's commands, for the shell's table. Removing an
// agent drops the account's Antigravity profile through the remover the
// shell registers (`AgySessionRemover`).
core::rows::CommandRows command_rows(const core::rows::StateRegistry& states);

}  // namespace savrun::setup
