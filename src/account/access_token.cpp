#include "account/access_token.h"

#include <nlohmann/json.hpp>

#include "account/auth_executor.h"
#include "auth/auth_caches.h"

namespace savrun::account {

namespace {

std::string session_expired_text() {
    return base::AppError::from_text("ACCOUNT_SESSION_EXPIRED", "Tu sesión venció: vuelve a entrar");
}

std::string refresh_identity_invalid_text() {
    return base::AppError::from_text("ACCOUNT_REFRESH_IDENTITY_INVALID",
                                     "La renovación no devolvió la misma identidad válida");
}

}  // namespace

void drop_active_session(ActiveSessionLock& held) {
    held.session().reset();
    (void)core::set_current_account(std::nullopt);
    auth::clear_agent_auth_caches();
}

TextResult<std::string> fresh_access_token() {
    // Held to the end, across the refresh request and the store work, so one
    // expiry causes one refresh and no account change can interleave.
    auto held = lock_active_session();
    if (!held.session()) return std::unexpected(core::account_required_text());
    const Session old = *held.session();
    if (old.expires_at > unix_now() + kRefreshMarginSeconds) return old.access_token;

    auto answer = backend_auth_call("POST", "token?grant_type=refresh_token",
                                    nlohmann::json{{"refresh_token", old.refresh_token}}, std::nullopt);
    if (!answer) {
        if (answer.error().starts_with(kNoConnectionPrefix)) return std::unexpected(answer.error());
        drop_active_session(held);
        SAVRUN_TRY_VOID(persist_active_session(std::nullopt));
        return std::unexpected(session_expired_text());
    }
    auto renewed = parse_session_answer(*answer);
    if (!renewed || renewed->user_id != old.user_id || !core::is_uuid_text(renewed->user_id)) {
        drop_active_session(held);
        return std::unexpected(refresh_identity_invalid_text());
    }
    if (renewed->name.empty()) renewed->name = old.name;
    if (auto persisted = persist_active_session(*renewed); !persisted) {
        drop_active_session(held);
        return std::unexpected(persisted.error());
    }
    held.session() = *renewed;
    return renewed->access_token;
}

TextResult<std::string> access_token_for_identity(const core::Identity& identity) {
    SAVRUN_TRY(core::require_identity(identity));
    auto token = SAVRUN_TRY(fresh_access_token());
    auto held = lock_active_session();
    const auto& session = held.session();
    if (!session || session->user_id != identity.user_id || session->access_token != token)
        return std::unexpected(core::identity_changed_text());
    SAVRUN_TRY(core::require_identity(identity));
    return token;
}

}  // namespace savrun::account
