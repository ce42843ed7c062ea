// Bringing the local stack up: the old containers removed after new keys,
// the project's network made and checked, the vendor's tool run through a
// Docker API proxy of its own with its output relayed as progress, and the
// wait until the backend answers. Each call blocks the set-up's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "local_supabase/local_project.h"
#include "local_supabase/setup_events.h"
#include "local_supabase/shutdown_marks.h"

namespace savrun::local_supabase {

inline constexpr std::string_view kHostBindingOption = "com.docker.network.bridge.host_binding_ipv4";
inline constexpr std::string_view kServicesLeftOut =
    "studio,mailpit,postgres-meta,imgproxy,edge-runtime,logflare,vector,supavisor,realtime,storage-api";
inline constexpr std::string_view kNetworkInspectFormat =
    "{{.Driver}}\t{{json .Options}}\t{{json .EnableIPv4}}\t{{json .EnableIPv6}}\t{{json .Internal}}";

Result<void> remove_project_containers(LocalSbPids& pids, const std::filesystem::path& docker,
                                       const std::string& docker_host);

Result<void> ensure_local_network(LocalSbPids& pids, const std::filesystem::path& docker,
                                  const std::string& docker_host);

// The problem of one network inspection line, or none when it is safe.
// LOCAL_SB_NETWORK_UNREADABLE without five fields.
Result<std::optional<std::string>> network_problem(std::string_view line);

// What a control character, line ends included, leaves of a tool's line:
// at most 200 characters, trimmed.
std::string clean_tool_line(std::string_view line);

struct StartLimits {
    std::chrono::milliseconds deadline{std::chrono::seconds(2400)};
};

// Runs "supabase start" for the project until it ends, relaying each of its
// lines as ("supabase", "running", line). LOCAL_SB_CANCELLED once `cancel`
// is seen (the tool's whole tree is stopped first).
Result<void> start_local_backend(LocalSbPids& pids, const std::atomic<bool>& cancel, const LocalSbProgress& progress,
                                 const std::filesystem::path& tool, const std::string& docker_host,
                                 const std::filesystem::path& project_dir, StartLimits limits = {});

base::AppError exposure_error(const std::vector<ExposureFinding>& findings);

struct ReadyLimits {
    std::chrono::milliseconds deadline{std::chrono::seconds(90)};
    std::chrono::milliseconds pause{std::chrono::seconds(3)};
};

// Repeats the connection test until it passes; past the deadline its last
// failure, or LOCAL_SB_SERVICE_NOT_READY.
Result<void> wait_local_backend_ready(const std::atomic<bool>& cancel, const LocalSbProgress& progress,
                                      const std::function<Result<void>()>& connection_test, ReadyLimits limits = {});

}  // namespace savrun::local_supabase
