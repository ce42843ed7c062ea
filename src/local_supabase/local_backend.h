// The local backend as the commands see it: the process registry and the
// set-up's flags the shutdown reaches, the account services the shell hands
// over (this subsystem does not reach the account code itself), and the
// few things tests replace (where docker is, how Docker Desktop opens, the
// waits' lengths).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "local_supabase/cli_install.h"
#include "local_supabase/docker_access.h"
#include "local_supabase/local_project.h"
#include "local_supabase/shutdown_marks.h"
#include "local_supabase/stack_start.h"

namespace savrun::local_supabase {

// A saved local backend selection: its address and, when stored, its key.
struct LocalSelection {
    std::string url;
    std::optional<std::string> publishable_key;
};

// What the local backend uses of the accounts subsystem.
struct AccountServices {
    // The 12 hexadecimal digits of the schema text's digest.
    std::function<std::string()> schema_digest;
    // The schema text, fed whole to psql.
    std::function<std::string_view()> schema_text;
    // The ids of the accounts an "accounts.json" remembers, in file order.
    std::function<Result<std::vector<std::string>>(const std::filesystem::path&)> read_saved_accounts;
    std::function<std::optional<LocalSelection>()> saved_local_selection;
    // Saves the local selection; the backend status as the page reads it.
    std::function<Result<nlohmann::ordered_json>(const std::string& url, const std::string& key)>
        save_backend_selection;
    std::function<Result<void>(const std::string& url, const std::string& key)> test_backend_connection;
    // Clears the local backend's session slots on the calling thread; none
    // when the deadline passed before the store was free.
    std::function<std::optional<Result<void>>(const std::vector<std::string>&, std::chrono::steady_clock::time_point)>
        delete_session_slots;
    // The address and key checks of the backend configuration.
    StackChecks checks;
};

struct LocalBackendTimings {
    std::chrono::milliseconds docker_start_limit{std::chrono::seconds(180)};
    std::chrono::milliseconds docker_poll{std::chrono::seconds(3)};
    std::chrono::milliseconds session_deadline{std::chrono::seconds(8)};
    StartLimits start;
    ReadyLimits ready;
};

// LOCAL_SB_DOCKER_LAUNCH_FAILED, whatever went wrong.
Result<void> open_docker_desktop_service(LocalSbPids& pids);
// Whether the user's systemd knows Docker Desktop's unit.
bool docker_desktop_service_installed(LocalSbPids& pids);

struct LocalBackend {
    std::shared_ptr<LocalSbPids> pids = std::make_shared<LocalSbPids>();
    std::shared_ptr<SetupFlags> setup = std::make_shared<SetupFlags>();
    AccountServices accounts;
    std::vector<std::filesystem::path> docker_candidates{kDockerCandidates.begin(), kDockerCandidates.end()};
    // Opens Docker Desktop without waiting for it: "systemctl --user start
    // docker-desktop" (Docker Desktop for Linux).
    std::function<Result<void>(LocalSbPids&)> open_docker_desktop = open_docker_desktop_service;
    // Docker Desktop is opened only where it is installed; elsewhere (Docker
    // Engine alone) an engine that does not answer ends the step.
    std::function<bool(LocalSbPids&)> docker_desktop_installed = docker_desktop_service_installed;
    CliRelease release = supabase_cli_release();
    platform::HttpClientSettings transport;
    LocalBackendTimings timings;

    std::optional<std::filesystem::path> docker() const { return find_docker_exe(docker_candidates); }
};

// "schema.applied" in the project folder.
inline constexpr std::string_view kSchemaMarker = "schema.applied";

// psql in the database container with the schema as one transaction.
Result<void> apply_schema(LocalBackend& backend, const std::filesystem::path& docker, const std::string& docker_host);
// Writes the digest as the marker; a failure is ignored.
void mark_schema_applied(const LocalBackend& backend);
// Whether the marker holds the current digest; none when it cannot be read.
std::optional<bool> schema_marker_current(const LocalBackend& backend);

// The set-up, run on the calling thread (its acceptance is held by `run`).
void run_local_setup(LocalBackend& backend);

// A password's hash enters the statement only inside a dollar-quoted
// literal of this tag; valid e-mails and hashes never hold "$".
std::string quoting_tag();
bool valid_local_email(std::string_view email);
bool valid_local_password(std::string_view password);

// One row of the local accounts' listing, or none for a line that is not one.
std::optional<nlohmann::ordered_json> local_user_row(std::string_view line);

}  // namespace savrun::local_supabase
