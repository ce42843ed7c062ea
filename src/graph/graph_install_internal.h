// The code map tool's installation steps, the installer's own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/command.h"
#include "core/identity.h"
#include "graph/commands.h"

namespace savrun::graph {

// uv for the installation: <tools>/uv/uv, <tools>/uv/bin/uv, else the lookup.
std::optional<std::filesystem::path> find_uv();

// Runs one installation step for `identity` and sends its output lines;
// none on success, else the failure text.
std::optional<std::string> run_install_step(CodeMaps& maps, core::Command command, const core::Identity& identity);

}  // namespace savrun::graph
