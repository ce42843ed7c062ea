#include "agents/run_core.h"

#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include <fmt/format.h>

#include "agents/agent_args.h"
#include "agents/run_core_internal.h"
#include "core/agent_program.h"
#include "agents/antigravity_output.h"
#include "agents/claude_output.h"
#include "agents/codex_output.h"
#include "agents/graph_calls.h"
#include "agents/inventory.h"
#include "agents/mcp_bearer.h"
#include "agents/run_env.h"
#include "agents/run_failure.h"
#include "agents/run_files.h"
#include "agents/run_helpers.h"
#include "agents/run_steps.h"
#include "agents/run_supervision.h"
#include "base/text.h"
#include "core/agy_owner.h"
#include "core/env_names.h"
#include "core/profile_child.h"
#include "mcp/mcp.h"

namespace savrun::agents {

namespace {

using core::AgentKind;

constexpr std::string_view kAgyNoAnswer = "Antigravity terminó sin dar una respuesta.";
constexpr std::string_view kInvalidModel = "invalid model selection";
constexpr std::string_view kCodexSignedOut =
    "Codex no trabajó: su CLI no tiene sesión en esta carpeta. Conéctalo con tu suscripción en Agentes.";

std::string_view cli_id(AgentKind kind) {
    return kind == AgentKind::Antigravity ? std::string_view("agy") : core::agent_name(kind);
}

bool is_project_folder(const std::string& cwd) {
    std::error_code err;
    return !cwd.empty() && std::filesystem::is_directory(std::filesystem::status(cwd, err)) && !err;
}

Result<std::optional<RunMcpSetup>> build_mcp_config_guarded(const RunRequest& request, const CoreRun& run,
                                                            const core::Identity& identity,
                                                            const std::set<std::string>& usable) {
    std::shared_lock lock(core::current_account_lock());
    if (!core::identity_matches_locked(identity)) return std::unexpected(core::identity_changed_error());
    return build_run_mcp_config(request, run.code_map, identity, usable);
}

std::uint64_t elapsed_ms(RunClock::time_point started) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(RunClock::now() - started).count());
}

bool is_blank(std::string_view text) { return base::trim_unicode_whitespace(text).empty(); }

// The answer of a run that never reached its service; the agent's own
// English words stay in its standard error.
std::string offline_answer(AgentKind kind) {
    const std::string_view service = kind == AgentKind::Codex ? "OpenAI" : kind == AgentKind::Claude ? "Anthropic" : "Google";
    return fmt::format("Sin conexión con {}: revisa tu conexión a internet y vuelve a intentarlo.", service);
}

}  // namespace

RunCoreServices run_core_services(
    std::function<std::optional<std::filesystem::path>(core::AgentKind)> find_program, McpBearerCheck bearer) {
    RunCoreServices services;
    services.find_program = std::move(find_program);
    services.mcp_bearer = bearer ? std::move(bearer) : McpBearerCheck(mcp_account_check);
    return services;
}

std::set<std::string> collect_usable_connectors(const RunRequest& request, const core::Identity& identity,
                                                const RunCoreServices& services) {
    std::set<std::string> usable;
    if (request.agent != AgentKind::Claude && request.agent != AgentKind::Codex) return usable;
    for (const auto& server : request.mcp_servers) {
        if (!core::is_valid_mcp_server_name(server.name) || server.name == kGraphServer) continue;
        if (!services.mcp_bearer || services.mcp_bearer(identity, server.name)) usable.insert(server.name);
    }
    return usable;
}

Result<RunResult> run_core(const RunRequest& request, const CoreRun& run, Runs& runs, const RunCoreServices& services) {
    const auto& identity = run.events.identity;
    const AgentKind kind = request.agent;
    TRY(core::require_identity(identity));
    TRY(provider_pending_gate(kind));
    for (const auto& server : request.mcp_servers) TRY(mcp::validate_mcp_server(server));
    const auto program = services.find_program ? services.find_program(kind) : std::nullopt;
    if (!program)
        return std::unexpected(
            base::AppError("AGENTS_CLI_NOT_FOUND", fmt::format("No se encontró el CLI `{}`", cli_id(kind)))
                .param("cli", cli_id(kind)));
    if (!is_project_folder(request.cwd))
        return std::unexpected(
            base::AppError("AGENTS_PROJECT_DIR_MISSING", "La carpeta del proyecto no existe: " + request.cwd)
                .param("carpeta", request.cwd));

    // Both files go when the run core returns, whichever way.
    std::optional<RunFile> team_settings;
    if (kind == AgentKind::Claude && request.team) {
        auto written = TRY(write_run_file(team_settings_file_name(request.run_id), kTeamSettingsJson), [&](auto&& e) { return base::AppError::plain(
                "No se pudo preparar la configuración de Claude para el agente de equipo: " + e.message()); });
        team_settings.emplace(std::move(written));
    }
    const auto usable = collect_usable_connectors(request, identity, services);
    auto mcp_setup = TRY(build_mcp_config_guarded(request, run, identity, usable));
    const McpRunConfig* config = mcp_setup ? &mcp_setup->config : nullptr;

    AgentArgsPaths paths;
    if (run.private_dir) paths.workspace = *run.private_dir;
    if (team_settings) paths.team_settings = team_settings->path();
    const auto args = TRY(build_agent_args(request, config, paths));

    const auto started = RunClock::now();
    auto command = core::agent_cli_command(*program);
    TRY(prepare_run_env(command, config ? &config->env : nullptr, identity));
    const auto api_key = TRY(agent_api_key_env(identity, kind));
    if (api_key) command.env(api_key->first, api_key->second);
    for (const auto& arg : args) command.arg(arg);
    command.current_dir(request.cwd)
        .stdin_mode(platform::StdioMode::Pipe)
        .stdout_mode(platform::StdioMode::Pipe)
        .stderr_mode(platform::StdioMode::Pipe);

    LaunchRequest launch{request.run_id, kind, *program, request.cwd, api_key.has_value(), services.probe_limits};
    auto launched = TRY(launch_agent(command, runs, launch, identity));
    if (auto* refused = std::get_if<RunNotLaunched>(&launched)) {
        RunResult result;
        result.stderr_text = refused->message;
        result.failure = refused->failure;
        result.duration_ms = elapsed_ms(started);
        return result;
    }
    auto& child = std::get<core::ProfileChild>(launched);

    SupervisedRun supervised;
    supervised.run = run.events;
    supervised.run.run_id = request.run_id;
    supervised.agent = kind;
    supervised.prompt = request.prompt;
    supervised.started = started;
    supervised.timeout_secs = request.timeout_secs;
    supervised.idle_secs = request.idle_secs;
    supervised.collect_patience = services.collect_patience;
    auto output = TRY(supervise_agent(child, supervised, runs));

    const auto& parsed = output.parsed;
    const bool succeeded = output.wait.success && parsed.ok && !is_blank(parsed.text);
    RunResult result;
    result.graph_calls = graph_call_reports(parsed.graph_calls, request.cwd);
    result.progress = parsed.progress ? *parsed.progress : extract_progress_notes(parsed.transcript);
    result.usage = parsed.usage;
    if (succeeded || !parsed.text.empty()) result.stdout_text = parsed.text;
    else if (parsed.error) result.stdout_text = fmt::format("Error de {}: {}", agent_display_name(kind), *parsed.error);
    else if (kind == AgentKind::Antigravity) result.stdout_text = std::string(kAgyNoAnswer);
    else result.stdout_text = output.out;

    // An account change while the agent worked drops its output.
    TRY(core::require_identity(identity));
    if (auto changed = core::agy_owner_changed_error(child.tracked())) return std::unexpected(std::move(*changed));
    if (child.tracked()) {
        const auto access = core::require_identity_and_agy_owner(identity);
        if (!access.allowed()) return std::unexpected(access.refusal_error());
    }

    if (output.cancelled) result.failure = RunFailure::Cancelled;
    else if (!succeeded && parsed.offline) result.failure = RunFailure::Network;
    else if (output.wait.outcome) result.failure = output.wait.outcome;
    else result.failure = classify_run_failure(succeeded, output.out, output.err);
    if (result.failure == RunFailure::Network) result.stdout_text = offline_answer(kind);
    // Codex signed out says so in English on its standard error only.
    if (result.failure == RunFailure::Auth && kind == AgentKind::Codex && is_blank(parsed.text))
        result.stdout_text = std::string(kCodexSignedOut);
    result.duration_ms = elapsed_ms(started);
    result.session_id = parsed.session_lost ? std::nullopt : parsed.session_id ? parsed.session_id : request.resume;
    // A cancelled run was killed: whatever status the wait saw is not the agent's.
    if (!output.cancelled) result.exit_code = output.wait.exit_code;
    result.stderr_text = std::move(output.err);
    result.steps = std::move(output.steps);
    result.tools_used = std::move(output.tools_used);
    return result;
}

Result<RunResult> run_core_job(const RunRequest& request, const CoreRun& run, Runs& runs,
                               const RunCoreServices& services) {
    auto first = TRY(run_core(request, run, runs, services));
    const bool retry = request.agent == AgentKind::Antigravity && request.effort && !is_blank(*request.effort) &&
                       first.failure == RunFailure::Error &&
                       first.stdout_text.find(kInvalidModel) != std::string::npos;
    if (!retry) return first;
    auto again = request;
    again.effort.reset();
    return run_core(again, run, runs, services);
}

}  // namespace savrun::agents
