#include "auth/agy_ownership.h"

#include <mutex>

#include "auth/agy_owner_writer.h"
#include "auth/agy_owner_writer_internal.h"
#include "auth/auth_caches.h"
#include "auth/auth_caches_internal.h"
#include "auth/auth_status_internal.h"
#include "core/agy_owner.h"
#include "core/data_dir.h"

namespace savrun::auth {

namespace {

constexpr auto kAgy = core::AgentKind::Antigravity;

// What an adoption found instead of a signed-in session.
base::AppError adoption_failure(const AuthStatus& status) {
    if (status.logged_in == false)
        return base::AppError("AGY_NO_SESSION_TO_ADOPT",
                              "No hay ninguna sesión de Antigravity que usar. Conecta la tuya.");
    const auto reason = status.detail ? auth_detail_message(*status.detail) : std::string("estado desconocido.");
    return base::AppError("AGY_SESSION_UNCONFIRMED",
                          "No se pudo confirmar la sesión de Antigravity: " + reason + " Puedes reintentar.")
        .param("motivo", reason);
}

Result<std::string> adoption_job(AgentAuth& auth, const core::Identity& identity) {
    std::lock_guard session(auth.session_lock(kAgy));
    TRY(core::require_identity(identity));
    // Only a machine without an owner file may be adopted: an unreadable or
    // damaged one may still stand for another account's session.
    if (auto data = core::data_dir()) {
        if (TRY(core::read_agy_owner_file(*data)))
            return std::unexpected(base::AppError(
                "AGY_OWNER_REQUIRED", "Antigravity ya está conectado con otra cuenta de Savrun en este equipo"));
    }
    TRY(claim_agy_owner(identity.user_id));
    ignore_failure(core::load_agy_owner(), "only takes note of the new owner");
    forget_agent_auth(kAgy);

    auto status = agy_status_now(auth, identity);
    if (status && status->logged_in == true) return std::string("Antigravity quedó conectado a tu cuenta de Savrun.");
    const auto failure = status ? adoption_failure(*status) : status.error();
    auto undo = clear_agy_owner();
    forget_agent_auth(kAgy);
    if (!undo)
        return std::unexpected(
            undo_failed_error("AGY_OWNER_ROLLBACK_FAILED", failure.into_string(), undo.error(), "deshacer el registro"));
    return std::unexpected(failure);
}

}  // namespace

base::AppError undo_failed_error(std::string code, std::string_view failure_text, const base::AppError& undo,
                                 std::string_view undo_words) {
    const auto result = auth_detail_message(failure_text);
    const auto undo_text = base::AppError(undo.code(), undo.message()).into_string();
    return base::AppError(std::move(code), result + " Además no se pudo " + std::string(undo_words) + ": " + undo_text)
        .param("resultado", result)
        .param("motivo", undo_text);
}

base::AppError auth_task_failed(std::string_view reason) {
    return base::AppError("AUTH_TASK_FAILED", std::string(reason)).param("motivo", reason);
}

Result<AuthStatus> agy_status_now(AgentAuth& auth, const core::Identity& identity) {
    const auto stamp = auth_status_cache().stamp(kAgy);
    auto status = auth.probe(auth.tools, kAgy, identity);
    return commit_auth_status(identity, stamp, std::move(status), auth.now());
}

Result<nlohmann::ordered_json> agy_adopt(AgentAuth& auth, const std::optional<core::Identity>& identity) {
    const auto account = TRY(core::require_identity(identity));
    forget_agent_auth(kAgy);
    return answer_auth_job(account, [&] { return adoption_job(auth, account); });
}

}  // namespace savrun::auth
