#include <thread>

#include <fmt/format.h>

#include "core/data_dir.h"
#include "core/detached_thread.h"
#include "local_supabase/commands.h"
#include "local_supabase/project_files.h"

namespace savrun::local_supabase {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How a set-up ended before its last event.
struct Cancelled {};
struct Waiting {};
struct StepFailed {
    std::string_view step;
    base::AppError error;
};
using Ending = std::variant<std::monostate, Cancelled, Waiting, StepFailed>;

bool is_cancelled(const base::AppError& error) {
    return error.into_string() == local_sb_cancelled().into_string();
}

std::string without_http(std::string address) {
    while (address.starts_with("http://")) address.erase(0, 7);
    return address;
}

bool version_param_ok(std::string_view version) {
    if (version.empty() || version.size() > 32) return false;
    for (char c : version) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// Docker Desktop for Linux is named only where it is installed; Docker
// Engine is updated through the system's packages.
base::AppError docker_old(const std::string& version, bool desktop) {
    const auto minimum = std::to_string(kMinDockerMajor);
    base::AppError error(
        "LOCAL_SB_DOCKER_OLD",
        desktop ? fmt::format("Tu Docker es la versión {}; se necesita la {} o una más nueva. Actualiza Docker Desktop.",
                              version, minimum)
                : fmt::format("Tu Docker es la versión {}; se necesita la {} o una más nueva. Actualiza Docker.", version,
                              minimum));
    error.param("minima", std::to_string(kMinDockerMajor));
    if (version_param_ok(version)) error.param("version", version);
    return error;
}

class Sequence {
public:
    explicit Sequence(LocalBackend& backend)
        : backend_(backend), pids_(*backend.pids), cancel_(backend.setup->cancel),
          progress_(local_sb_reporter(backend.setup->events)) {}

    Ending run() {
        emit("install", "running", "Buscando Docker…");
        const auto docker = backend_.docker();
        auto probe = probe_docker_engine(pids_, docker);
        if (!docker || probe.state == DockerState::Missing) {
            emit("install", "waiting", "Docker no está instalado. Instálalo con la guía y vuelve a intentarlo.");
            return Waiting{};
        }
        const bool desktop = backend_.docker_desktop_installed(pids_);
        emit("install", "done", desktop ? "Docker Desktop encontrado" : "Docker encontrado");
        emit("engine", "running", "Comprobando que Docker responde…");
        if (probe.state == DockerState::Stopped && desktop) {
            emit("engine", "running", "Abriendo Docker Desktop…");
            if (auto opened = backend_.open_docker_desktop(pids_); !opened) return fail("engine", opened.error());
            const auto since = Clock::now();
            for (;;) {
                if (Clock::now() - since >= backend_.timings.docker_start_limit)
                    return fail("engine", base::AppError("LOCAL_SB_DOCKER_START_TIMEOUT",
                                                         "Docker no terminó de iniciar. Ábrelo, acepta lo que te "
                                                         "pida y vuelve a intentarlo."));
                if (cancel_.load()) return fail("engine", local_sb_cancelled());
                probe = probe_docker_engine(pids_, docker);
                if (probe.state == DockerState::Old || probe.state == DockerState::Running) break;
                const auto waited = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - since).count();
                emit("engine", "running", "Iniciando Docker… (" + std::to_string(waited) + " s)");
                std::this_thread::sleep_for(backend_.timings.docker_poll);
            }
            probe = probe_docker_engine(pids_, docker);
        }
        if (probe.state == DockerState::Old) return fail("engine", docker_old(probe.version.value_or(""), desktop));
        // Docker Engine has no window to open: its service is what starts it.
        if (probe.state != DockerState::Running)
            return fail("engine",
                        base::AppError("LOCAL_SB_DOCKER_UNRESPONSIVE",
                                       desktop ? "Docker no respondió. Ábrelo, acepta lo que te pida y vuelve a "
                                                 "intentarlo."
                                               : "Docker no respondió. Arranca su servicio (sudo systemctl start "
                                                 "docker) y vuelve a intentarlo."));
        auto host = local_docker_host(pids_, *docker);
        if (!host) return fail("engine", host.error());
        emit("engine", "done", "Docker " + probe.version.value_or("") + " en ejecución");
        if (cancel_.load()) return Cancelled{};

        emit("supabase", "running", "Revisando la herramienta de Supabase…");
        const auto tools = core::tools_bin_dir();
        if (!cli_answers_version(pids_, supabase_cli_path(tools))) {
            CliInstall install{tools, backend_.release, backend_.transport, &cancel_, progress_};
            if (auto installed = install_supabase_cli(install); !installed) return fail("supabase", installed.error());
            if (!cli_answers_version(pids_, supabase_cli_path(tools)))
                return fail("supabase", base::AppError("LOCAL_SB_CLI_UNRESPONSIVE",
                                                       "La herramienta de Supabase instalada no responde"));
        }
        const auto tool = supabase_cli_path(tools);
        if (!tool) return fail("supabase", tools_dir_missing_error());
        if (cancel_.load()) return Cancelled{};

        emit("supabase", "running", "Preparando el proyecto y la red local…");
        const auto project = local_project_dir();
        if (!project) return fail("supabase", data_dir_missing_error());
        auto new_keys = prepare_local_project(*project);
        if (!new_keys) return fail("supabase", new_keys.error());
        if (*new_keys) {
            emit("supabase", "running", "Estrenando llaves propias para este equipo…");
            if (auto removed = remove_project_containers(pids_, *docker, *host); !removed)
                return fail("supabase", removed.error());
        }
        if (auto network = ensure_local_network(pids_, *docker, *host); !network) return fail("supabase", network.error());
        emit("supabase", "running", "Levantando Supabase (la primera vez baja unos 2 GB)…");
        auto started = start_local_backend(pids_, cancel_, progress_, *tool, *host, *project, backend_.timings.start);
        const auto report = check_exposure(pids_, *docker, *host);
        if (const auto* findings = std::get_if<std::vector<ExposureFinding>>(&report)) {
            ignore_failure(stop_project_containers(pids_, *docker, *host), "the exposure finding is the failure reported");
            return fail("supabase", exposure_error(*findings));
        }
        if (!started) return fail("supabase", started.error());
        emit("supabase", "done", "Supabase en ejecución, solo en este equipo");
        if (cancel_.load()) return Cancelled{};

        emit("credentials", "running", "Leyendo la dirección y la llave publicable…");
        auto address = read_stack_address(pids_, *tool, *host, project, backend_.accounts.checks);
        if (!address) return fail("credentials", address.error());
        refresh_saved_key(*address);
        emit("credentials", "done", "Dirección " + without_http(address->api_url));
        if (cancel_.load()) return Cancelled{};

        emit("schema", "running", "Aplicando el esquema de Savrun…");
        if (auto applied = apply_schema(backend_, *docker, *host); !applied) return fail("schema", applied.error());
        auto ready = wait_local_backend_ready(
            cancel_, progress_,
            [&] { return backend_.accounts.test_backend_connection(address->api_url, address->publishable_key); },
            backend_.timings.ready);
        if (!ready) return fail("schema", ready.error());
        mark_schema_applied(backend_);
        emit("schema", "done", "Esquema aplicado y verificado");
        return std::monostate{};
    }

    void finish(const Ending& ending) {
        if (std::holds_alternative<std::monostate>(ending)) {
            emit("all", "finished", "Listo");
        } else if (std::holds_alternative<Waiting>(ending)) {
            emit("all", "waiting", "Esperando");
        } else if (std::holds_alternative<Cancelled>(ending)) {
            emit("all", "cancelled", "Cancelado");
        } else {
            const auto& failed = std::get<StepFailed>(ending);
            if (is_cancelled(failed.error)) emit("all", "cancelled", "Cancelado");
            else emit(failed.step, "error", failed.error.into_string());
        }
    }

private:
    void emit(std::string_view step, std::string_view status, std::string_view detail) {
        emit_local_sb(backend_.setup->events.get(), step, status, detail);
    }
    static Ending fail(std::string_view step, base::AppError error) { return StepFailed{step, std::move(error)}; }

    // A saved selection of this address keeps the stack's current key.
    void refresh_saved_key(const StackAddress& address) {
        if (!backend_.accounts.saved_local_selection || !backend_.accounts.save_backend_selection) return;
        auto saved = backend_.accounts.saved_local_selection();
        if (!saved || saved->url != address.api_url) return;
        if (saved->publishable_key && *saved->publishable_key == address.publishable_key) return;
        ignore_failure(backend_.accounts.save_backend_selection(address.api_url, address.publishable_key), "the key is saved again at the next start");
    }

    LocalBackend& backend_;
    LocalSbPids& pids_;
    std::atomic<bool>& cancel_;
    LocalSbProgress progress_;
};

}  // namespace

void run_local_setup(LocalBackend& backend) {
    Sequence sequence(backend);
    sequence.finish(sequence.run());
}

Result<nlohmann::ordered_json> local_sb_setup(LocalBackend& backend) {
    auto run = std::make_shared<SetupRun>(TRY(SetupRun::begin(*backend.setup)));
    // The set-up outlives the command: it holds what it uses, and its
    // acceptance falls after its last event.
    TRY(core::start_detached([backend = backend, run]() mutable {
        run_local_setup(backend);
        run.reset();
    }));
    return nlohmann::ordered_json(nullptr);
}

}  // namespace savrun::local_supabase
