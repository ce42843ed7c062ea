// The parts of setup/install_cli.h that only the setup code and its tests use.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "setup/install_cli.h"

namespace savrun::setup {

// The npm package of Claude Code and Codex; none for the other agents.
std::optional<std::string_view> cli_npm_package(core::AgentKind agent);

// The npm command that installs Claude Code or Codex into <home>/.local;
// none for the other agents.
std::optional<core::Command> cli_installer_command(core::AgentKind agent, const std::filesystem::path& npm,
                                                   const std::filesystem::path& home);

// The same npm install of the package's "@latest": how Claude Code and Codex
// update here. None for the other agents.
std::optional<core::Command> cli_updater_command(core::AgentKind agent, const std::filesystem::path& npm,
                                                 const std::filesystem::path& home);

// What a run of a program that cannot be found fails with, as the start of
// a missing file does.
base::AppError program_missing_error();

// A failed npm run's output as the user reads it: npm's own error lines
// replaced by the Spanish sentence of its error code line
// (`core::npm_failure_words`); the text unchanged without such a line.
std::string npm_failure_report(std::string_view text);

// Sends one installer run's lines (each line of `text` that is not blank,
// unchanged, without its line end) as "install-output", then "install-done"
// with "ok" or "error". The first failed emission ends the report.
Result<void> report_installer_result(core::InstallEventSink& events, const core::Identity& identity,
                                     core::AgentKind agent, std::string_view text, bool ok);

}  // namespace savrun::setup
