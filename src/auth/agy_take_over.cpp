#include "auth/agy_take_over.h"

#include <mutex>

#include <fmt/format.h>

#include "auth/agy_inventory.h"
#include "auth/agy_owner_writer.h"
#include "auth/agy_owner_writer_internal.h"
#include "auth/agy_ownership.h"
#include "auth/auth_caches.h"
#include "auth/auth_status_internal.h"
#include "auth/logins_internal.h"
#include "core/agy_owner.h"
#include "platform/keyring.h"

#ifndef SAVRUN_AGY_CREDENTIAL_ATTRIBUTES
#define SAVRUN_AGY_CREDENTIAL_ATTRIBUTES "service=gemini,username=antigravity"
#endif

namespace savrun::auth {

namespace {

constexpr auto kAgy = core::AgentKind::Antigravity;

// The keyring attributes of Antigravity's credential, a build setting:
// "name=value" pairs separated by commas.
platform::KeyringAttributes agy_credential_attributes() {
    platform::KeyringAttributes out;
    std::string_view rest = SAVRUN_AGY_CREDENTIAL_ATTRIBUTES;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const auto pair = rest.substr(0, comma);
        if (const auto eq = pair.find('='); eq != std::string_view::npos && eq > 0)
            out.emplace(pair.substr(0, eq), pair.substr(eq + 1));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return out;
}

Result<std::string> take_over_job(AgentAuth& auth, const core::Identity& identity) {
    std::lock_guard session(auth.session_lock(kAgy));
    TRY(core::require_identity(identity));
    const auto processes = TRY(list_user_processes(auth.inventory_processes()));
    TRY(ensure_no_agy_processes(processes));
    forget_agent_auth(kAgy);
    TRY(delete_agy_credential());

    // A damaged owner file counts as none: the restore then removes it.
    const auto previous = peek_agy_owner();
    TRY(claim_agy_owner(identity.user_id));
    ignore_failure(core::load_agy_owner(), "only takes note of the new owner");
    forget_agent_auth(kAgy);

    auto status = agy_status_now(auth, identity);
    if (status && status->logged_in == false)
        return std::string("Antigravity quedó libre para tu cuenta. Inicia sesión con Google para conectarlo.");
    base::AppError failure = !status ? status.error()
                             : status->logged_in == true
                                 ? base::AppError("AGY_PREVIOUS_SESSION_ACTIVE",
                                                  "Antigravity sigue conectado: otra instancia o un almacén alternativo "
                                                  "conserva la sesión anterior. Cierra las otras instancias de agy y "
                                                  "reintenta.")
                                 : disconnect_unconfirmed_error(status->detail);
    auto restore = previous ? claim_agy_owner(*previous) : clear_agy_owner();
    forget_agent_auth(kAgy);
    if (!restore)
        return std::unexpected(undo_failed_error("AGY_OWNER_RESTORE_FAILED", failure.into_string(), restore.error(),
                                                 "restaurar el dueño anterior"));
    return std::unexpected(std::move(failure));
}

}  // namespace

Result<void> delete_agy_credential() {
    auto removed = platform::keyring()->remove_matching(agy_credential_attributes());
    if (removed) return {};
    const auto& reason = removed.error().description;
    return std::unexpected(base::AppError("AGY_CREDENTIAL_DELETE_FAILED",
                                          fmt::format("El llavero del sistema no pudo eliminar la credencial local de Antigravity ({}). Puedes reintentar.", reason))
                               .param("sistema", "Secret Service")
                               .param("motivo", reason));
}

base::AppError disconnect_unconfirmed_error(const std::optional<std::string>& detail) {
    const auto reason = detail ? auth_detail_message(*detail) : std::string("estado desconocido.");
    return base::AppError("AGY_DISCONNECT_UNCONFIRMED",
                          "Se eliminó la credencial local, pero no se pudo confirmar la desconexión: " + reason +
                              " Puedes reintentar.")
        .param("motivo", reason);
}

Result<nlohmann::ordered_json> agy_take_over(AgentAuth& auth, Logins& logins,
                                             const std::optional<core::Identity>& identity) {
    const auto account = TRY(core::require_identity(identity));
    TRY(cancel_agent_logins(logins, kAgy, account, std::nullopt));
    forget_agent_auth(kAgy);
    return answer_auth_job(account, [&] { return take_over_job(auth, account); });
}

}  // namespace savrun::auth
