#include <system_error>

#include "base/text.h"
#include "core/atomic_write.h"
#include "core/data_dir.h"
#include "core/detached_thread.h"
#include "core/identity.h"
#include "local_supabase/commands.h"
#include "local_supabase/docker_proxy/proxy_policy.h"
#include "local_supabase/project_files.h"
#include "platform/small_file.h"
#include "platform/thread.h"

namespace savrun::local_supabase {

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Docker Engine's install page for Linux, which lists each distribution's
// packages (and links Docker Desktop for Linux): the "installation manual"
// Docker's own get-docker.sh names, and the index of docker/docs'
// content/manuals/engine/install/.
constexpr std::string_view kDockerInstallUrl = "https://docs.docker.com/engine/install/";
constexpr std::uint16_t kLocalApiPort = 55321;
constexpr std::size_t kMarkerLimit = 4096;

base::AppError docker_missing() { return base::AppError("LOCAL_SB_DOCKER_MISSING", "Docker no está instalado"); }

LocalCommand docker_command(const fs::path& docker, const std::string& host, std::vector<std::string> args,
                            seconds timeout) {
    LocalCommand command(docker, std::move(args), timeout);
    command.docker_host = host;
    return command;
}

bool regular_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

// "accounts.json" and "session.json" of the local backend's scope.
fs::path local_scope(const fs::path& data) { return data / "local"; }

bool db_container_runs(LocalBackend& backend, const fs::path& docker) {
    auto host = local_docker_host(*backend.pids, docker);
    if (!host) return false;
    auto out = run_local_command(
        *backend.pids,
        docker_command(docker, *host, {"ps", "--filter", std::string(kProjectLabelFilter), "--format", "{{.Names}}"},
                       seconds(15)));
    if (!out || out->exit_code != 0) return false;
    for (auto line : base::trimmed_nonblank_lines(out->stdout_text))
        if (line == kLocalDbContainer) return true;
    return false;
}

}  // namespace

bool docker_desktop_service_installed(LocalSbPids& pids) {
    // Docker Desktop for Linux installs the user unit "docker-desktop.service";
    // Docker Engine alone has none, and then there is nothing to start.
    auto out = run_local_command(pids, LocalCommand("/usr/bin/systemctl",
                                                    {"--user", "list-unit-files", "--no-legend", "docker-desktop.service"},
                                                    seconds(15)));
    return out && out->exit_code == 0 && !base::trimmed_nonblank_lines(out->stdout_text).empty();
}

Result<void> open_docker_desktop_service(LocalSbPids& pids) {
    const auto failed = [] {
        return base::AppError("LOCAL_SB_DOCKER_LAUNCH_FAILED",
                              "No se pudo abrir Docker Desktop; ábrelo tú y vuelve a intentarlo");
    };
    // Queues the start of Docker Desktop's user service and returns at once.
    auto out = run_local_command(
        pids, LocalCommand("/usr/bin/systemctl", {"--user", "--no-block", "start", "docker-desktop"}, seconds(15)));
    if (!out || out->exit_code != 0) return std::unexpected(failed());
    return {};
}

Result<void> apply_schema(LocalBackend& backend, const fs::path& docker, const std::string& docker_host) {
    auto command = docker_command(docker, docker_host,
                                  {"exec", "-i", std::string(kLocalDbContainer), "psql", "-U", "postgres", "-d",
                                   "postgres", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-1"},
                                  seconds(300));
    command.stdin_bytes = std::string(backend.accounts.schema_text());
    auto out = TRY(run_local_command(*backend.pids, command));
    if (out.exit_code != 0)
        return std::unexpected(base::AppError("LOCAL_SB_SCHEMA_APPLY_FAILED",
                                              "No se pudo aplicar el esquema: " + run_failure_reason(out)));
    return {};
}

void mark_schema_applied(const LocalBackend& backend) {
    auto dir = local_project_dir();
    if (!dir) return;
    ignore_failure(core::write_atomic(*dir / kSchemaMarker, backend.accounts.schema_digest()),
                   "the marker is only a hint for the status");
}

std::optional<bool> schema_marker_current(const LocalBackend& backend) {
    auto dir = local_project_dir();
    if (!dir) return std::nullopt;
    auto text = platform::read_small_file(*dir / kSchemaMarker, kMarkerLimit);
    if (!text || !base::is_valid_utf8(*text)) return std::nullopt;
    return base::trim_unicode_whitespace(*text) == backend.accounts.schema_digest();
}

Result<nlohmann::ordered_json> local_sb_status(LocalBackend& backend) {
    auto& pids = *backend.pids;
    const auto docker = backend.docker();
    const auto probe = probe_docker_engine(pids, docker);
    const bool engine_runs = docker && probe.state == DockerState::Running;
    const bool running = engine_runs && db_container_runs(backend, *docker);
    nlohmann::ordered_json has_data = nullptr;
    if (engine_runs) {
        if (auto host = local_docker_host(pids, *docker)) {
            if (auto ids = list_project_containers(pids, *docker, *host, true)) has_data = !ids->empty();
        }
    }
    const bool cli = cli_answers_version(pids, supabase_cli_path(core::tools_bin_dir()));
    auto project = local_project_dir();
    const bool configured = project && regular_file(*project / "supabase" / "config.toml");
    const auto schema = schema_marker_current(backend);

    nlohmann::ordered_json status;
    status["platform"] = "linux";
    status["supported"] = true;
    status["docker"] = {{"state", docker_state_word(probe.state)},
                        {"version", probe.version ? nlohmann::ordered_json(*probe.version) : nullptr},
                        {"min", kMinDockerMajor}};
    status["cli"] = cli;
    status["configured"] = configured;
    status["running"] = running;
    status["installUrl"] = kDockerInstallUrl;
    status["busy"] = backend.setup->running.load();
    status["apiPort"] = kLocalApiPort;
    status["schemaCurrent"] = schema ? nlohmann::ordered_json(*schema) : nullptr;
    status["hasData"] = has_data;
    return status;
}

Result<nlohmann::ordered_json> local_sb_stop(LocalBackend& backend) {
    const auto docker = backend.docker();
    if (!docker) return std::unexpected(docker_missing());
    const auto host = TRY(local_docker_host(*backend.pids, *docker));
    TRY(stop_project_containers(*backend.pids, *docker, host));
    return nlohmann::ordered_json(nullptr);
}

Result<nlohmann::ordered_json> local_sb_reset(LocalBackend& backend) {
    auto& pids = *backend.pids;
    const auto docker = backend.docker();
    if (!docker) return std::unexpected(docker_missing());
    const auto host = TRY(local_docker_host(pids, *docker));
    const auto ids = TRY(list_project_containers(pids, *docker, host, true));
    if (!ids.empty()) {
        std::vector<std::string> args = {"rm", "-f"};
        args.insert(args.end(), ids.begin(), ids.end());
        auto out = TRY(run_local_command(pids, docker_command(*docker, host, std::move(args), seconds(300))));
        if (out.exit_code != 0)
            return std::unexpected(base::AppError("LOCAL_SB_DELETE_FAILED", "No se pudo borrar: " + run_failure_reason(out)));
    }
    auto volumes = TRY(run_local_command(
        pids, docker_command(*docker, host, {"volume", "ls", "-q", "--filter", std::string(kProjectLabelFilter)},
                             seconds(30))));
    std::vector<std::string> names;
    for (auto line : base::trimmed_nonblank_lines(volumes.stdout_text))
        if (docker_proxy::is_project_name(line, kLocalProjectId)) names.emplace_back(line);
    if (!names.empty()) {
        std::vector<std::string> args = {"volume", "rm"};
        args.insert(args.end(), names.begin(), names.end());
        ignore_failure(run_local_command(pids, docker_command(*docker, host, std::move(args), seconds(60))), "a container or network that is not there needs no removal");
    }
    ignore_failure(run_local_command(pids, docker_command(*docker, host, {"network", "rm", std::string(kLocalNetwork)}, seconds(30))), "a container or network that is not there needs no removal");

    if (auto data = core::data_dir()) {
        const auto scope = local_scope(*data);
        std::vector<std::string> slots = {"current"};
        if (backend.accounts.read_saved_accounts) {
            if (auto saved = backend.accounts.read_saved_accounts(scope / "accounts.json")) {
                for (const auto& id : *saved)
                    if (core::is_lower_uuid_text(id)) slots.push_back(id);
            }
        }
        if (backend.accounts.delete_session_slots) {
            const auto deadline = std::chrono::steady_clock::now() + backend.timings.session_deadline;
            auto started = core::start_detached([remove = backend.accounts.delete_session_slots, slots, deadline] {
                platform::name_current_thread("savrun-session");
                (void)remove(slots, deadline);
            });
            // A store that does not answer in time is left to finish alone.
            if (started) (void)(*started)->wait_for(backend.timings.session_deadline);
        }
        std::error_code ec;
        fs::remove(scope / "accounts.json", ec);
        fs::remove(scope / "session.json", ec);
    }
    if (auto dir = local_project_dir()) {
        std::error_code ec;
        fs::remove(*dir / kSchemaMarker, ec);
    }
    return nlohmann::ordered_json(nullptr);
}

Result<nlohmann::ordered_json> local_sb_use(LocalBackend& backend) {
    auto& pids = *backend.pids;
    const auto docker = backend.docker();
    if (!docker) return std::unexpected(docker_missing());
    const auto host = TRY(local_docker_host(pids, *docker));
    const auto report = check_exposure(pids, *docker, host);
    if (std::holds_alternative<std::vector<ExposureFinding>>(report))
        return std::unexpected(base::AppError::plain("El Supabase local no está solo en este equipo; no se usa"));
    if (running_count(report) == 0)
        return std::unexpected(
            base::AppError("LOCAL_SB_STOPPED", "El Supabase local está detenido; inícialo primero"));
    const auto tool = supabase_cli_path(core::tools_bin_dir());
    std::error_code ec;
    if (!tool || !fs::is_regular_file(fs::status(*tool, ec)))
        return std::unexpected(
            base::AppError("LOCAL_SB_CLI_NOT_INSTALLED", "La herramienta de Supabase no está instalada"));
    const auto project = local_project_dir();
    if (!project) return std::unexpected(data_dir_missing_error());
    const auto address = TRY(read_stack_address(pids, *tool, host, project, backend.accounts.checks));
    return backend.accounts.save_backend_selection(address.api_url, address.publishable_key);
}

Result<nlohmann::ordered_json> local_sb_update_schema(LocalBackend& backend) {
    auto& pids = *backend.pids;
    const auto docker = backend.docker();
    if (!docker) return std::unexpected(docker_missing());
    const auto host = TRY(local_docker_host(pids, *docker));
    if (running_count(check_exposure(pids, *docker, host)) == 0)
        return std::unexpected(base::AppError::plain("Inicia el Supabase local antes de actualizar el esquema"));
    TRY(apply_schema(backend, *docker, host));
    mark_schema_applied(backend);
    return nlohmann::ordered_json(nullptr);
}

}  // namespace savrun::local_supabase
