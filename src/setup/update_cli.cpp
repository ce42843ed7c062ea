#include "setup/update_cli.h"

#include <fmt/format.h>
#include "setup/update_cli_internal.h"

#include "auth/auth.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/account_hold.h"
#include "core/agent_program.h"
#include "core/agy_owner.h"
#include "core/candidate_gate.h"
#include "core/cli_runner.h"
#include "core/npm_failure.h"
#include "core/refreshed_path.h"
#include "platform/paths.h"
#include "setup/agent_cli.h"
#include "setup/install_cli.h"
#include "setup/install_cli_internal.h"
#include "setup/npx_package.h"
#include "setup/npx_package_internal.h"

namespace savrun::setup {

namespace {

namespace fs = std::filesystem;
using core::AgentKind;
using Json = nlohmann::ordered_json;

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The refusals of the agents this command never updates.
Result<void> updated_here(AgentKind agent) {
    switch (agent) {
        case AgentKind::Ollama:
            return std::unexpected(base::AppError("SETUP_OLLAMA_SELF_UPDATE", "Ollama se actualiza desde su app"));
        case AgentKind::Qwen:
        case AgentKind::Deepagents:
        case AgentKind::Vibe:
        case AgentKind::Opencode:
        case AgentKind::Muse:
            return std::unexpected(
                base::AppError("SETUP_ACP_NO_UPDATE", "Este agente se actualiza con una versión de Savrun"));
        default: return {};
    }
}

Result<void> require_agy_owner(const core::Identity& identity) {
    const auto access = core::require_identity_and_agy_owner(identity);
    if (!access.allowed()) return std::unexpected(access.refusal_error());
    return {};
}

Result<core::Command> updater_command(AgentKind agent, const fs::path& program, const core::Identity& identity) {
    if (agent == AgentKind::Antigravity) {
        auto command = TRY(core::agent_query_command(program, identity));
        command.arg("update");
        return command;
    }
    const auto npm = core::find_in_path("npm");
    const auto home = platform::home_dir();
    std::optional<core::Command> command;
    if (npm && home) command = cli_updater_command(agent, *npm, *home);
    if (!command) return std::unexpected(program_missing_error());
    // Without a network npm would retry for about 71 s before saying so.
    if (auto package = cli_npm_package(agent)) TRY(npm_registry_reachable(*package, identity));
    return std::move(*command);
}

// The last three non-blank lines of both streams, joined: what the user
// needs of an updater that failed without changing anything.
base::AppError output_tail_error(const core::CliOutput& output) {
    const auto text = base::utf8_lossy(output.out) + "\n" + base::utf8_lossy(output.err);
    // npm names its cause on its error code line, not in its last lines.
    if (auto words = core::npm_failure_words(text)) return base::AppError::plain(std::move(*words));
    const auto lines = base::trimmed_nonblank_lines(text);
    std::string joined;
    for (std::size_t i = lines.size() > 3 ? lines.size() - 3 : 0; i < lines.size(); ++i) {
        if (!joined.empty()) joined += " · ";
        joined += lines[i];
    }
    return base::AppError::plain(std::move(joined));
}

}  // namespace

Json UpdateResult::to_json() const {
    Json out = Json::object();
    out["before"] = text_or_null(before);
    out["after"] = text_or_null(after);
    return out;
}

std::optional<std::string> cli_version(AgentKind agent, const fs::path& program, const core::Identity& identity,
                                       std::uint64_t deadline_seconds) {
    std::optional<core::Command> command;
    if (core::is_candidate(agent)) {
        auto env = candidate_profile_env(identity, agent);
        if (!env) return std::nullopt;
        command = core::agent_cli_command(program);
        for (const auto& [name, value] : *env) command->env(name, value);
    } else {
        auto query = core::agent_query_command(program, identity);
        if (!query) return std::nullopt;
        command = std::move(*query);
    }
    command->arg("--version").stdin_mode(platform::StdioMode::Null);
    const auto output =
        core::run_cli_with_deadline(identity, std::move(*command), deadline_seconds, agent == AgentKind::Antigravity);
    if (!output || output->status != 0) return std::nullopt;
    const auto text = base::utf8_lossy(output->out);
    const auto lines = base::trimmed_nonblank_lines(text);
    if (lines.empty()) return std::nullopt;
    return std::string(lines.front());
}

Result<UpdateResult> update_cli_blocking(const core::Identity& identity, AgentKind agent, const fs::path& program,
                                         const UpdateLimits& limits) {
    UpdateResult result;
    result.before = cli_version(agent, program, identity, limits.version_seconds);
    auto command = TRY(updater_command(agent, program, identity));
    command.stdin_mode(platform::StdioMode::Null);
    const auto output = TRY(core::run_cli_with_deadline(identity, std::move(command), limits.update_seconds,
                                                        agent == AgentKind::Antigravity));
    // The updater ran to its end: whatever it did to the program, later
    // lookups and the sign-in status must see it afresh.
    if (auto path = core::build_refreshed_path()) core::store_refreshed_path(std::move(*path));
    auth::forget_agent_auth(agent);
    const auto updated = find_agent_cli(agent);
    if (updated) result.after = cli_version(agent, *updated, identity, limits.version_seconds);
    if (output.status == 0 || result.before != result.after) {
        if (!updated) return std::unexpected(base::AppError::plain("El CLI dejó de ser detectable después de actualizar"));
        TRY(verify_cli_version(agent, result.after));
        return result;
    }
    return std::unexpected(updater_failed(output_tail_error(output).message()));
}

base::AppError updater_failed(std::string_view cause) {
    return base::AppError("SETUP_UPDATE_FAILED", cause.empty() ? std::string("El actualizador del proveedor terminó con error")
                                                               : fmt::format("El actualizador del proveedor terminó "
                                                                             "con error: {}",
                                                                             cause));
}

Result<void> verify_cli_version(AgentKind agent, const std::optional<std::string>& version) {
    // Only a candidate's program must prove itself; every other agent's is
    // the vendor's own, accepted as it is.
    if (!core::is_candidate(agent) || version) return {};
    return std::unexpected(base::AppError("SETUP_CLI_UNVERIFIED",
                                          "El CLI no confirmó su versión; instalación o actualización sin verificar"));
}

Result<Json> update_cli_with(const UpdateLimits& limits, AgentKind agent,
                             const std::optional<core::Identity>& identity) {
    const auto account = TRY(core::require_identity(identity));
    TRY(core::provider_pending_gate(agent));
    const bool antigravity = agent == AgentKind::Antigravity;
    const auto owner_generation = core::agy_owner_generation();
    TRY(updated_here(agent));
    if (antigravity) TRY(require_agy_owner(account));
    const auto program = find_agent_cli(agent);
    if (!program) return std::unexpected(base::AppError("SETUP_CLI_NOT_INSTALLED", "El CLI no está instalado"));

    auto result = update_cli_blocking(account, agent, *program, limits);
    // A result obtained for an account or an Antigravity owner that is no
    // longer current never reaches the window.
    TRY(core::require_identity(account));
    if (antigravity) {
        TRY(core::ensure_agy_owner_unchanged(owner_generation));
        TRY(require_agy_owner(account));
    }
    if (!result) return std::unexpected(std::move(result).error());
    return result->to_json();
}

Result<Json> update_cli(AgentKind agent, const std::optional<core::Identity>& identity) {
    return update_cli_with(UpdateLimits{}, agent, identity);
}

Result<fs::path> candidate_profile_dir(const core::Identity& identity, AgentKind agent) {
    if (!core::is_candidate(agent))
        return std::unexpected(base::AppError::plain("El proveedor no usa este almacén de credenciales"));
    // The form first: the current account is always a UUID, so an id of
    // another form would otherwise only ever read as a change of account.
    if (!core::is_uuid_text(identity.user_id))
        return std::unexpected(base::AppError::plain("Identidad de perfil inválida"));
    TRY(core::AccountHold::acquire(identity));
    return std::unexpected(base::AppError(
        "AGENTS_PROFILE_UNVERIFIED",
        "Aislamiento de Kimi/Grok bloqueado: las ACL y el almacén de credenciales no están comprobados en esta "
        "plataforma"));
}

Result<std::vector<std::pair<std::string, std::string>>> candidate_profile_env(const core::Identity& identity,
                                                                                AgentKind agent) {
    const char* variable = agent == AgentKind::Kimi   ? "KIMI_CODE_HOME"
                           : agent == AgentKind::Grok ? "GROK_HOME"
                                                      : nullptr;
    if (!variable) return std::unexpected(base::AppError::plain("El proveedor no usa un entorno de candidato"));
    const auto dir = TRY(candidate_profile_dir(identity, agent));
    return std::vector<std::pair<std::string, std::string>>{{variable, dir.string()}};
}

}  // namespace savrun::setup
