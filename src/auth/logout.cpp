#include "auth/logout.h"

#include <filesystem>
#include <mutex>

#include "auth/agy_ownership.h"
#include "auth/agy_take_over.h"
#include "auth/auth_caches.h"
#include "auth/auth_probes.h"
#include "auth/auth_probes_internal.h"
#include "auth/cli_auth_status.h"
#include "base/text.h"
#include "core/account_hold.h"
#include "core/agy_owner.h"
#include "core/candidate_gate.h"
#include "core/profiles.h"

namespace savrun::auth {

namespace {

using core::AgentKind;
constexpr auto kAgy = AgentKind::Antigravity;

// Whether the account may still touch Antigravity's session: the account
// is `identity` and owns it (or the ACP route is on).
Result<void> agy_owner_allows(const core::Identity& identity) {
    if (auto access = core::require_identity_and_agy_owner(identity); !access.allowed())
        return std::unexpected(access.refusal_error());
    return {};
}

// A job that throws answers the runtime's words, without a code.
template <class Job>
Result<void> run_profile_job(Job&& job) {
    try {
        return job();
    } catch (const std::exception& e) {
        return std::unexpected(base::AppError::plain(e.what()));
    } catch (...) {
        return std::unexpected(base::AppError::plain("La tarea terminó sin resultado"));
    }
}

// Forgets the agent's cached sign-in around a profile removal that
// succeeded, then answers `done` while the account is still `identity`.
template <class Job>
Result<nlohmann::ordered_json> remove_profile(AgentKind agent, const core::Identity& identity, Job&& job,
                                              const char* done) {
    forget_agent_auth(agent);
    TRY(run_profile_job(std::forward<Job>(job)));
    forget_agent_auth(agent);
    TRY(core::require_identity(identity));
    return nlohmann::ordered_json(done);
}

Result<void> muse_logout_job(const core::Identity& identity) {
    const auto folder = TRY(core::profile_dir(identity, "muse"));
    // remove_all takes a link away without following it.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        const auto reason = base::io_error_text(ec);
        return std::unexpected(base::AppError("MUSE_PROFILE_DELETE_FAILED",
                                              "No se pudo borrar la sesión de Muse Code de esta cuenta: " + reason)
                                   .param("motivo", reason));
    }
    return {};
}

// Claude Code's logout says "Successfully logged out" with no session at
// all, so its status is asked first: signed out only when it says so.
bool claude_signed_out(AgentAuth& auth, const core::Identity& identity) {
    auto output = query_cli_auth_status(auth.tools, AgentKind::Claude, {"auth", "status", "--json"}, identity);
    if (!output) return false;
    auto text = parse_cli_login_status(*output, true);
    return text && parse_cli_auth_json(*text).kind == CliAuthKind::LoggedOut;
}

Result<std::string> cli_logout(AgentAuth& auth, AgentKind agent, const core::Identity& identity) {
    const bool claude = agent == AgentKind::Claude;
    const bool had_none = claude && claude_signed_out(auth, identity);
    const std::vector<std::string> args =
        claude ? std::vector<std::string>{"auth", "logout"} : std::vector<std::string>{"logout"};
    auto output = query_cli_auth_status(auth.tools, agent, args, identity);
    Result<std::string> outcome = output ? parse_cli_login_status(*output, false) : std::unexpected(output.error());
    // Whatever the CLI did, what was cached about it may be stale now.
    forget_agent_auth(agent);
    const auto text = TRY(std::move(outcome));
    // Codex's logout without a session answers "Not logged in" and exits 0.
    if (had_none || (!claude && base::unicode_lower(text).find("not logged in") != std::string::npos))
        return std::string("No había sesión.");
    return std::string("Sesión desconectada.");
}

Result<std::string> agy_logout(AgentAuth& auth, const core::Identity& identity) {
    TRY(agy_owner_allows(identity));
    forget_agent_auth(kAgy);
    // Deleted while the account is held: a change of account waits for it.
    auto deleted = [&]() -> Result<void> {
        const auto hold = TRY(core::AccountHold::acquire(identity));
        if (auto access = core::check_agy_owner(identity.user_id); !access.allowed())
            return std::unexpected(access.refusal_error());
        return delete_agy_credential();
    }();
    forget_agent_auth(kAgy);
    TRY(std::move(deleted));

    const auto status = TRY(agy_status_now(auth, identity));
    if (status.logged_in == false)
        return std::string(
            "Antigravity desconectado localmente. Otras instancias de agy pueden requerir reconexión; esto no garantiza "
            "revocar el token en Google.");
    if (status.logged_in == true)
        return std::unexpected(base::AppError(
            "AGY_STILL_CONNECTED",
            "Antigravity sigue conectado. Otra instancia o un almacén alternativo conserva la sesión. No se borraron "
            "archivos: falta identificar un destino exclusivo de agy. Cierra las otras instancias y reintenta."));
    return std::unexpected(disconnect_unconfirmed_error(status.detail));
}

Result<std::string> logout_job(AgentAuth& auth, AgentKind agent, const core::Identity& identity) {
    std::lock_guard session(auth.session_lock(agent));
    if (agent == kAgy) return agy_logout(auth, identity);
    return cli_logout(auth, agent, identity);
}

}  // namespace

Result<nlohmann::ordered_json> logout_agent(AgentAuth& auth, AgentKind agent,
                                            const std::optional<core::Identity>& identity) {
    const auto account = TRY(core::require_identity(identity));
    TRY(core::provider_pending_gate(agent));
    switch (agent) {
        case AgentKind::Ollama:
            return std::unexpected(base::AppError("LOGOUT_NOT_REQUIRED", "Ollama no tiene sesión"));
        case AgentKind::Qwen:
        case AgentKind::Deepagents:
        case AgentKind::Vibe:
        case AgentKind::Opencode:
            return std::unexpected(
                base::AppError("LOGOUT_ACP_USES_KEY", "Este agente no tiene sesión: quita su API key"));
        case AgentKind::Muse:
            return remove_profile(
                agent, account, [&] { return muse_logout_job(account); },
                "Muse Code desconectado de esta cuenta de Savrun.");
        case AgentKind::Antigravity:
            TRY(agy_owner_allows(account));
            if (auth.tools.agy_acp_enabled()) {
                return remove_profile(
                    agent, account,
                    [&]() -> Result<void> {
                        if (!auth.delete_agy_acp_profile)
                            return std::unexpected(base::AppError::plain("Perfil de Antigravity no disponible"));
                        return auth.delete_agy_acp_profile(account.user_id);
                    },
                    "Antigravity desconectado de esta cuenta de Savrun.");
            }
            break;
        case AgentKind::Claude:
        case AgentKind::Codex:
        case AgentKind::Kimi:
        case AgentKind::Grok: break;
    }
    forget_agent_auth(agent);
    return answer_auth_job(account, [&] { return logout_job(auth, agent, account); });
}

}  // namespace savrun::auth
