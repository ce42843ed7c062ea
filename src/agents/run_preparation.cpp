#include "agents/run_preparation.h"

#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "acp/acp.h"
#include "agents/inventory.h"
#include "agents/run_events_internal.h"
#include "agents/run_helpers.h"
#include "agents/run_options.h"
#include "agents/run_preparation_internal.h"
#include "agents/run_skills.h"
#include "agents/run_steps.h"
#include "agents/runs_internal.h"
#include "base/text.h"
#include "core/agy_owner.h"
#include "core/keyring_entry.h"
#include "core/provider_spec.h"
#include "graph/graph.h"
#include "setup/setup.h"

namespace savrun::agents {

namespace {

using core::AgentKind;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kAcpPromptMaxBytes = 4'194'304;
constexpr std::chrono::seconds kCoreDefaultLimit{900};
constexpr std::chrono::seconds kAcpDefaultLimit{1800};

constexpr std::string_view kTeamSkillsSection =
    "\n\n# Skills de este agente\nProcedimientos de la versión de tu equipo, en una copia temporal que se borra al "
    "terminar tu turno. Abre cada SKILL.md para ver cuándo aplica y síguelo si tu tarea lo pide; no copies estos "
    "archivos al proyecto.\n";

bool is_adapter(AgentKind agent) { return agent >= AgentKind::Qwen && agent <= AgentKind::Opencode; }

std::uint64_t millis_since(Clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

RunResult early_outcome(RunFailure failure, std::string text, Clock::time_point started) {
    RunResult result;
    result.failure = failure;
    result.stderr_text = std::move(text);
    result.duration_ms = millis_since(started);
    return result;
}

base::AppError route_unavailable(AgentKind agent) {
    const std::string name(agent_display_name(agent));
    return base::AppError("AGENTS_ROUTE_UNAVAILABLE",
                          fmt::format("{}: esta versión de Savrun todavía no puede lanzarlo.", name))
        .param("agente", name);
}

base::AppError no_team(std::string_view name) {
    return base::AppError("AGENTS_ACP_NO_TEAM", fmt::format("{} no puede ser el motor de un agente de equipo", name))
        .param("agente", name);
}

// Components of a path, "\" and "/" alike, without empty ones (so a
// trailing separator does not count); the root stays as "/".
std::vector<std::string> path_parts(std::string_view path) {
    std::vector<std::string> parts;
    if (!path.empty() && (path.front() == '/' || path.front() == '\\')) parts.emplace_back("/");
    std::string part;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            if (!part.empty()) parts.push_back(std::exchange(part, {}));
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

Result<CodeMapFile> open_code_map(const std::string& graph, const std::string& cwd) {
    const auto expected = graph::graph_json_path(cwd);
    if (path_parts(graph) != path_parts(expected.string()))
        return std::unexpected(base::AppError("AGENTS_MAP_FOREIGN", "El mapa no pertenece a la carpeta del proyecto"));
    if (!expected.has_parent_path())
        return std::unexpected(base::AppError("AGENTS_MAP_PATH_INVALID", "Ruta de mapa inválida"));
    return graph::open_graph_json(expected);
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += (out.empty() ? "" : "\n") + line;
    return out;
}

// Skills and copies of every agent but Ollama; none when nothing was copied.
Result<std::optional<PrivateWorkspace>> prepare_private_folder(const RunEnvironment& env, const RunRequest& request,
                                                               const core::Identity& account) {
    const bool acp_style = request.agent == AgentKind::Antigravity || is_adapter(request.agent);
    PrivateCopiesInput input{request.prompt, request.project_id, request.cwd, account, {}, acp_style};
    if (!request.team) {
        const auto skills = TRY(resolve_private_skills(request.private_skills, request.agent, account));
        input.skills = skills;
        return prepare_private_copies(input, env.services.read_rows);
    }
    const auto& team = *request.team;
    TRY(validate_team_skills(team));
    auto workspace = TRY(prepare_private_copies(input, env.services.read_rows));
    if (team.skills.empty()) return workspace;
    if (!workspace) workspace.emplace(TRY(create_private_workspace(request.cwd)));
    const bool inline_team =
        request.agent == AgentKind::Antigravity || (request.agent == AgentKind::Claude && !team.read);
    const auto lines = TRY(place_team_skills(*workspace, team.skills, inline_team));
    workspace->text() += std::string(kTeamSkillsSection) + join_lines(lines);
    TRY(core::require_identity(account));
    return workspace;
}

// Takes an in-process run out of the registry however the run ends.
class InProcessHold {
public:
    InProcessHold(Runs& runs, std::string run_id) : runs_(runs), run_id_(std::move(run_id)) {}
    InProcessHold(const InProcessHold&) = delete;
    InProcessHold& operator=(const InProcessHold&) = delete;
    ~InProcessHold() { end(); }

    std::shared_ptr<std::atomic<bool>> attach(const core::Identity& owner) {
        flag_ = runs_.attach_in_process(run_id_, owner);
        return flag_;
    }
    // Whether a cancellation reached the run.
    bool end() {
        if (!flag_) return false;
        runs_.detach_in_process(run_id_);
        const bool cancelled = runs_.take_cancelled(run_id_) || flag_->load();
        flag_.reset();
        return cancelled;
    }

private:
    Runs& runs_;
    std::string run_id_;
    std::shared_ptr<std::atomic<bool>> flag_;
};

struct Launch {
    const RunEnvironment& env;
    const RunRequest& request;
    std::optional<std::string> private_dir;
    core::Identity account;
    std::optional<CodeMapFile> code_map;
    std::uint64_t agy_owner_generation = 0;
    std::optional<ProviderCredentials> credentials{};

    RouteCall call(std::chrono::seconds default_limit) const {
        RouteCall call{request, private_dir, account, RunContext{env.events, request.run_id, account}, env.runs,
                       nullptr, nullptr, default_limit, std::nullopt};
        if (credentials) call.credentials = &*credentials;
        call.mcp_bearer = env.routes.mcp_bearer();
        call.overall = request.timeout_secs ? std::chrono::seconds(*request.timeout_secs) : default_limit;
        if (request.idle_secs && *request.idle_secs > 0) call.stall = std::chrono::seconds(*request.idle_secs);
        return call;
    }

    Result<RunResult> run_core() {
        const auto& launch = env.routes.core(RouteKind::RunCore);
        if (!launch) return std::unexpected(route_unavailable(request.agent));
        auto route = call(kCoreDefaultLimit);
        route.code_map = code_map ? &*code_map : nullptr;
        auto result = TRY(launch(route));
        if (request.agent == AgentKind::Antigravity) TRY(core::ensure_agy_owner_unchanged(agy_owner_generation));
        return result;
    }

    // Attaches the run, launches the route and shapes its end.
    Result<RunResult> in_process(RouteKind kind, std::chrono::seconds default_limit, Clock::time_point started) {
        const auto& launch = env.routes.in_process(kind);
        if (!launch) return std::unexpected(route_unavailable(request.agent));
        InProcessHold hold(env.runs, request.run_id);
        auto route = call(default_limit);
        route.cancel = hold.attach(account);
        if (route.cancel->load()) {
            hold.end();
            TRY(core::require_identity(account));
            return not_launched_result(millis_since(started));
        }
        auto outcome = TRY(launch(route));
        const bool cancelled = hold.end();
        TRY(core::require_identity(account));

        RunResult result;
        result.stdout_text = std::move(outcome.output);
        if (outcome.error) result.stderr_text = outcome.error->message();
        else result.stderr_text = std::move(outcome.detail);
        if (cancelled) result.failure = RunFailure::Cancelled;
        else if (outcome.error) result.failure = RunFailure::Error;
        else if (outcome.failure) result.failure = outcome.failure;
        else if (base::trim_unicode_whitespace(result.stdout_text).empty()) result.failure = RunFailure::Error;
        result.duration_ms = millis_since(started);
        result.usage = outcome.usage;
        result.steps = std::move(outcome.steps);
        result.progress = extract_progress_notes(result.stdout_text);
        return result;
    }

    Result<RunResult> ollama() {
        const auto started = Clock::now();
        TRY(ollama_model(request.model));
        return in_process(RouteKind::Ollama, kCoreDefaultLimit, started);
    }

    Result<RunResult> acp_adapter() {
        const auto started = Clock::now();
        const auto* spec = core::provider_spec(request.agent);
        const std::string name(spec ? spec->display_name : agent_display_name(request.agent));
        if (request.team) return std::unexpected(no_team(name));
        TRY(parse_terminal_level(request.terminal));
        TRY(check_allowed_commands(request.allowed_commands));
        {
            std::shared_lock held(core::current_account_lock());
            if (!core::identity_matches_locked(account)) return std::unexpected(core::identity_changed_error());
            credentials = read_provider_credentials(account.user_id, request.agent, core::read_secret);
        }
        if (!credentials)
            return early_outcome(RunFailure::Auth,
                                 fmt::format("{} necesita tu API key. Agrégala en Agentes → {} → API propia.", name, name),
                                 started);
        if (spec && setup::acp_agent_build_missing(*spec))
            return early_outcome(
                RunFailure::Error,
                fmt::format("{} todavía no está instalado: instálalo desde Agentes → {}.", name, name), started);
        return in_process(RouteKind::AcpAdapter, kAcpDefaultLimit, started);
    }

    Result<RunResult> muse() {
        const auto started = Clock::now();
        if (request.team) return std::unexpected(no_team(agent_display_name(AgentKind::Muse)));
        TRY(parse_terminal_level(request.terminal));
        const auto dir = acp::muse_install_dir();
        if (!dir || !setup::installed_exe(*dir, acp::kMuseExe))
            return early_outcome(RunFailure::Error,
                                 "Muse Code todavía no está instalado: instálalo desde Agentes → Muse Code.", started);
        const bool signed_in = env.services.muse_signed_in && env.services.muse_signed_in(account);
        TRY(core::require_identity(account));
        if (!signed_in)
            return early_outcome(RunFailure::Auth,
                                 "Muse Code necesita tu cuenta de Meta. Conéctala en Agentes → Muse Code.", started);
        return in_process(RouteKind::Muse, kAcpDefaultLimit, started);
    }

    Result<RunResult> agy_acp() {
        const auto started = Clock::now();
        TRY(parse_terminal_level(request.terminal));
        return in_process(RouteKind::AgyAcp, kAcpDefaultLimit, started);
    }
};

}  // namespace

RouteTable::RouteTable() {
    attach(RouteKind::Ollama, InProcessLaunch([](const RouteCall& call) -> Result<RouteOutcome> {
               OllamaRun run{*call.request.model, call.request.prompt, call.overall, call.stall};
               return run_ollama(run, *call.cancel, run_stdout_sink(call.events));
           }));
}

void RouteTable::attach(RouteKind kind, CoreLaunch launch) { rows_[index(kind)].core = std::move(launch); }

void RouteTable::attach(RouteKind kind, InProcessLaunch launch) {
    rows_[index(kind)].in_process = std::move(launch);
}

Result<RunResult> execute_run(const RunEnvironment& env, RunRequest request) {
    const auto account = TRY(core::require_identity(request.identity));
    TRY(provider_pending_gate(request.agent));

    // A cancellation that already arrived stays marked in the registry; the
    // route ends the run as cancelled before launching anything.
    RunRegistration registration(env.runs, request.run_id);
    env.runs.register_run(request.run_id, account);

    Launch launch{env, request, std::nullopt, account, std::nullopt, 0, std::nullopt};
    const bool agy = request.agent == AgentKind::Antigravity;
    if (agy) launch.agy_owner_generation = core::agy_owner_generation();
    TRY(env.services.backend_session(account));
    if (agy) TRY(check_agy_run_owner(account));
    if (request.graph) launch.code_map = TRY(open_code_map(*request.graph, request.cwd));

    // Ollama gets the prompt exactly as written: no skills, no copies.
    std::optional<PrivateWorkspace> workspace = request.agent == AgentKind::Ollama
                                                    ? std::optional<PrivateWorkspace>()
                                                    : TRY(prepare_private_folder(env, request, account));
    if (workspace) {
        request.prompt += workspace->text();
        launch.private_dir = core::strip_verbatim_prefix(workspace->path());
    }

    const bool run_core =
        request.agent == AgentKind::Claude || request.agent == AgentKind::Codex || (agy && !acp::agy_acp_enabled());
    if (run_core) return launch.run_core();
    launch.code_map.reset();
    if (request.agent == AgentKind::Ollama) return launch.ollama();
    if (agy) return launch.agy_acp();
    if (request.agent == AgentKind::Muse) return launch.muse();
    return launch.acp_adapter();
}

Result<void> check_acp_candidate_capabilities(const RunRequest& request,
                                              const std::optional<std::string>& private_dir) {
    const std::string name(agent_display_name(request.agent));
    auto refuse = [&](std::string_view capability) -> Result<void> {
        return std::unexpected(
            base::AppError("AGENTS_CAPABILITY_UNVERIFIED",
                           fmt::format("{}: {} todavía no está verificado en el adaptador ACP de Savrun.", name, capability))
                .param("agente", name)
                .param("capacidad", capability));
    };
    auto given = [](const std::optional<std::string>& text) {
        return text && !base::trim_unicode_whitespace(*text).empty();
    };
    if (given(request.model)) return refuse("selección de modelos");
    if (given(request.effort)) return refuse("selección de esfuerzo");
    if (given(request.resume)) return refuse("reanudación de sesiones");
    if (request.graph || !request.mcp_servers.empty()) return refuse("MCP por ejecución");
    if (request.team) return refuse("agentes de equipo");
    if (request.allow_edits) return refuse("permisos de escritura y terminal");
    if (TRY(parse_terminal_level(request.terminal)) != TerminalLevel::None)
        return refuse("permisos de escritura y terminal");
    if (private_dir || !request.private_skills.empty() || request.prompt.find("savrun-artifact:") != std::string::npos)
        return refuse("acceso a copias y skills privadas");
    if (request.prompt.size() > kAcpPromptMaxBytes)
        return std::unexpected(base::AppError::plain("El prompt excede el límite del adaptador ACP"));
    return {};
}

Result<void> check_agy_run_owner(const core::Identity& identity) {
    const auto access = core::require_identity_and_agy_owner(identity);
    if (!access.allowed()) return std::unexpected(access.refusal_error());
    return {};
}

}  // namespace savrun::agents
