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

// The rows of this subsystem's commands, for the shell's table. Removing an
// agent drops the account's Antigravity profile through the remover the
// shell registers (`AgySessionRemover`).
core::rows::CommandRows command_rows(const core::rows::StateRegistry& states);

}  // namespace savrun::setup
