// The parts of setup/update_cli.h that only the setup code and its tests use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "setup/update_cli.h"

namespace savrun::setup {

inline constexpr std::uint64_t kCliUpdateSeconds = 600;
inline constexpr std::uint64_t kCliVersionSeconds = 30;

struct UpdateLimits {
    std::uint64_t update_seconds = kCliUpdateSeconds;
    std::uint64_t version_seconds = kCliVersionSeconds;
};

// {before, after}: each the program's version line, or none.
struct UpdateResult {
    std::optional<std::string> before;
    std::optional<std::string> after;

    // {"before", "after"} in this order, null for a missing version.
    nlohmann::ordered_json to_json() const;
};

// update_cli with the time limits of its runs.
Result<nlohmann::ordered_json> update_cli_with(const UpdateLimits& limits, core::AgentKind agent,
                                               const std::optional<core::Identity>& identity);

// The first non-blank line of the program's "--version" output, trimmed;
// none when the command cannot be prepared, the run fails or exits non-zero,
// or nothing is printed on standard output.
std::optional<std::string> cli_version(core::AgentKind agent, const std::filesystem::path& program,
                                       const core::Identity& identity,
                                       std::uint64_t deadline_seconds = kCliVersionSeconds);

// The whole update of a found program, on the calling thread (a blocking
// job): version, update, PATH rebuilt and the sign-in state forgotten once
// the updater ran to its end (whatever its exit), version again.
Result<UpdateResult> update_cli_blocking(const core::Identity& identity, core::AgentKind agent,
                                         const std::filesystem::path& program, const UpdateLimits& limits = {});

// SETUP_UPDATE_FAILED "El actualizador del proveedor terminó con error",
// followed by ": " and the cause when there is one.
base::AppError updater_failed(std::string_view cause);

// After an installer or updater ran: a candidate's program must have given
// its version (else SETUP_CLI_UNVERIFIED "El CLI no confirmó su versión;
// instalación o actualización sin verificar"); any other agent's passes.
Result<void> verify_cli_version(core::AgentKind agent, const std::optional<std::string>& version);

// The account's isolated profile folder of a candidate agent. No platform
// here has its isolation verified, so it never gives a folder: a plain error
// for the other agents, IDENTITY_CHANGED, "Identidad de perfil inválida",
// else AGENTS_PROFILE_UNVERIFIED.
Result<std::filesystem::path> candidate_profile_dir(const core::Identity& identity, core::AgentKind agent);

// The one variable pointing a candidate's program at that folder.
Result<std::vector<std::pair<std::string, std::string>>> candidate_profile_env(const core::Identity& identity,
                                                                                core::AgentKind agent);

}  // namespace savrun::setup
