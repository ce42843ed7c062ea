// Commands whose bodies belong to the shell itself.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace savrun::shell {

// The paths that name a folder on this machine, links followed, in the
// order given and unchanged (repeats stay). A path that cannot be resolved
// (missing, a link whose target is gone, no access, malformed) is left out.
TextResult<nlohmann::ordered_json> paths_exist(const std::vector<std::string>& paths);

}  // namespace savrun::shell
