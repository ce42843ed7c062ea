// Commands whose bodies belong to the shell itself.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/command_row.h"

namespace savrun::shell {

class AppReach;

// The paths that name a folder on this machine, links followed, in the
// order given and unchanged (repeats stay). A path that cannot be resolved
// (missing, a link whose target is gone, no access, malformed) is left out.
Result<nlohmann::ordered_json> paths_exist(const std::vector<std::string>& paths);

// exit_stop_for_update: the orderly stop for an update, answered once it is
// done (null). Without the window (the bridge, or before start-up has set
// `reach`) it is not available.
Result<nlohmann::ordered_json> stop_for_update(const AppReach* reach);

// The shell's own rows: paths_exist, the update's stop, the autostart, the
// agent run and the markdown save.
core::rows::CommandRows command_rows(const core::rows::StateRegistry& states);

}  // namespace savrun::shell
