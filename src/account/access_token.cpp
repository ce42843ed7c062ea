#include "account/access_token_internal.h"

#include <nlohmann/json.hpp>

#include "account/accounts.h"
#include "account/auth_executor.h"
#include "auth/auth.h"

namespace savrun::account {

namespace {

using base::AppError;

AppError session_expired() { return AppError("ACCOUNT_SESSION_EXPIRED", "Tu sesión venció: vuelve a entrar"); }

AppError refresh_identity_invalid() {
    return AppError("ACCOUNT_REFRESH_IDENTITY_INVALID", "La renovación no devolvió la misma identidad válida");
}

// What a failed refresh answers when the session stays: a service in
// trouble reads as a lost connection.
AppError kept_session_failure(const AuthReply& reply) {
    if (reply.outcome == AuthReply::Outcome::answered) return AppError::plain(std::string(kAuthNoConnectionText));
    return reply.failure;
}

}  // namespace

void drop_active_session(ActiveSessionLock& held) {
    held.session().reset();
    ignore_failure(core::set_current_account(std::nullopt), "leaving no account cannot be refused");
    auth::clear_agent_auth_caches();
}

Result<std::string> fresh_access_token(Accounts& accounts) {
    // Noted before waiting: a refresh that fails while this caller waits is
    // this caller's failure too, rather than a reason to try again.
    const std::uint64_t seen = accounts.active_session.refreshes_ended();
    // Held to the end, across the refresh request and the store work, so one
    // expiry causes one refresh and no account change can interleave.
    auto held = lock_active_session(accounts);
    if (!held.session()) return std::unexpected(core::account_required_error());
    const Session old = *held.session();
    if (old.expires_at > unix_now() + kRefreshMarginSeconds) return old.access_token;
    if (auto failed = held.failed_refresh_since(seen, old.refresh_token)) return std::unexpected(std::move(*failed));

    auto reply = auth_exchange(accounts, "POST", "token?grant_type=refresh_token",
                               nlohmann::json{{"refresh_token", old.refresh_token}}, std::nullopt);
    if (!reply.ok()) {
        if (reply.outcome == AuthReply::Outcome::not_configured || reply.passing_trouble()) {
            auto failure = kept_session_failure(reply);
            held.refresh_ended(FailedRefresh{0, old.refresh_token, failure});
            return std::unexpected(std::move(failure));
        }
        // The backend refused the refresh token: the session is over.
        held.refresh_ended(std::nullopt);
        drop_active_session(held);
        TRY(persist_active_session(accounts, std::nullopt));
        return std::unexpected(session_expired());
    }
    held.refresh_ended(std::nullopt);
    auto renewed = parse_session_answer(reply.body);
    if (!renewed || renewed->user_id != old.user_id || !core::is_uuid_text(renewed->user_id)) {
        drop_active_session(held);
        return std::unexpected(refresh_identity_invalid());
    }
    if (renewed->name.empty()) renewed->name = old.name;
    if (auto persisted = persist_active_session(accounts, *renewed); !persisted) {
        drop_active_session(held);
        return std::unexpected(persisted.error());
    }
    held.session() = *renewed;
    return renewed->access_token;
}

Result<std::string> access_token_for_identity(Accounts& accounts, const core::Identity& identity) {
    TRY(core::require_identity(identity));
    auto token = TRY(fresh_access_token(accounts));
    auto held = lock_active_session(accounts);
    const auto& session = held.session();
    if (!session || session->user_id != identity.user_id || session->access_token != token)
        return std::unexpected(core::identity_changed_error());
    TRY(core::require_identity(identity));
    return token;
}

}  // namespace savrun::account
