// Cancelling agent runs from the front end.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agents/inventory.h"
#include "agents/runs.h"
#include "base/error.h"
#include "core/command_row.h"
#include "core/identity.h"

namespace savrun::agents {

// true when the account's run was found and stopped (or marked before it
// started); false for another account's run or an unknown id, which is then
// remembered for a while in case its run registers late.
Result<nlohmann::ordered_json> cancel_run(Runs& runs, const std::string& run_id,
                                          const std::optional<core::Identity>& identity);
// The number of the account's registered and prepared runs cancelled.
Result<nlohmann::ordered_json> cancel_all_runs(Runs& runs, const std::optional<core::Identity>& identity);

// The rows of this subsystem's commands, for the shell's table.
core::rows::CommandRows command_rows(const core::rows::StateRegistry& states);

}  // namespace savrun::agents
