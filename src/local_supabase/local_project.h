// The local project "savrun-local" under Docker: its containers, the check
// that nothing of it is reachable from outside this machine, SQL run inside
// its database container, and the address and key the vendor's tool reports
// for the running stack. Everything blocks; nothing is kept between calls.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "local_supabase/command_runner.h"
#include "local_supabase/shutdown_marks.h"

namespace savrun::local_supabase {

inline constexpr std::string_view kProjectLabelFilter = "label=com.supabase.cli.project=savrun-local";
inline constexpr std::string_view kLocalDbContainer = "supabase_db_savrun-local";
inline constexpr std::string_view kLocalNetwork = "supabase_network_savrun-local";
inline constexpr std::string_view kInspectFormat =
    "{{.Name}}\t{{json .NetworkSettings.Ports}}\t{{json .HostConfig.NetworkMode}}"
    "{{range $n, $r := .NetworkSettings.Networks}}\t{{json $n}}{{end}}";

// One problem the exposure check found: a container (or "docker" when a
// Docker command failed) and a phrase that continues its name.
struct ExposureFinding {
    std::string subject;
    std::string problem;
    friend bool operator==(const ExposureFinding&, const ExposureFinding&) = default;
};

// The number of running containers of the project when nothing was found,
// else the findings in the order found.
using ExposureReport = std::variant<std::size_t, std::vector<ExposureFinding>>;

// The ids (hexadecimal lines) of the project's containers.
Result<std::vector<std::string>> list_project_containers(LocalSbPids& pids, const std::filesystem::path& docker,
                                                         const std::string& docker_host, bool include_stopped);

// Stops the running containers of the project, 30 seconds of grace each.
Result<void> stop_project_containers(LocalSbPids& pids, const std::filesystem::path& docker,
                                     const std::string& docker_host);

// Never fails: a Docker command that fails is a finding of "docker".
ExposureReport check_exposure(LocalSbPids& pids, const std::filesystem::path& docker,
                              const std::string& docker_host);

// The findings of the inspection lines (one per container, in order).
std::vector<ExposureFinding> inspect_findings(const std::vector<std::string_view>& lines);

// Running containers of the project with nothing found.
inline std::size_t running_count(const ExposureReport& report) {
    const auto* count = std::get_if<std::size_t>(&report);
    return count ? *count : 0;
}

// psql inside the database container, the SQL on its standard input, rows
// unaligned without headers and "|" between fields. "Inicia el Supabase
// local primero" (no code) unless the project runs with nothing exposed.
Result<LocalCommandOutput> local_db_query(LocalSbPids& pids, const std::optional<std::filesystem::path>& docker,
                                          const std::string& sql);

// The vendor tool's "status -o json" through a Docker API proxy of its own.
Result<LocalCommandOutput> read_local_stack_status(LocalSbPids& pids, const std::filesystem::path& tool,
                                                   const std::string& docker_host,
                                                   const std::optional<std::filesystem::path>& project_dir);

struct StackAddress {
    std::string api_url;
    std::string publishable_key;
};

// The checks the address and the key must pass (the backend configuration's).
struct StackChecks {
    std::function<Result<std::string>(std::string_view)> url;
    std::function<Result<std::string>(std::string_view)> key;
};

Result<StackAddress> parse_stack_status(std::string_view text, const StackChecks& checks);

// The reading of the stack's address and key for the set-up and the switch:
// the run's own error, LOCAL_SB_STATUS_READ_FAILED for a non-zero exit, or
// the parse's error.
Result<StackAddress> read_stack_address(LocalSbPids& pids, const std::filesystem::path& tool,
                                        const std::string& docker_host,
                                        const std::optional<std::filesystem::path>& project_dir,
                                        const StackChecks& checks);

}  // namespace savrun::local_supabase
