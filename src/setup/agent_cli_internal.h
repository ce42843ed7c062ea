// The parts of setup/agent_cli.h that only the setup code and its tests use.
#pragma once

#include <filesystem>
#include <optional>

#include "setup/agent_cli.h"

namespace savrun::setup {

// A place an installer uses under LOCALAPPDATA, as a path relative to it;
// found when it names a regular file (links followed). Without LOCALAPPDATA
// there is no such place.
std::optional<std::filesystem::path> find_in_local_app_data(std::string_view relative);

}  // namespace savrun::setup
