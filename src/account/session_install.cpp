#include "account/session_install.h"

#include <cstdlib>
#include <mutex>

#include "account/auth_executor.h"
#include "account/pending_signups.h"
#include "account/random_text.h"
#include "account/saved_accounts.h"
#include "account/session_slots.h"
#include "account/sign_in_attempts.h"
#include "auth/auth_caches.h"
#include "core/identity.h"

namespace savrun::account {

namespace {

// Confirmation and last sign-in less than this far apart: the sign-in that
// created or confirmed the account.
constexpr std::int64_t kFreshAccountSeconds = 16;

struct ParkedStore {
    std::mutex mutex;  // taken after the active session's lock, held only to move the map
    ParkedSessions sessions;
};

ParkedStore& parked_store() {
    static ParkedStore store;
    return store;
}

std::string login_invalidated() {
    return base::AppError::from_text("ACCOUNT_LOGIN_INVALIDATED", "Inicio de sesión invalidado");
}

std::string park_failed() {
    return base::AppError::from_text("ACCOUNT_PARK_FAILED",
                                     "No se pudo guardar la otra cuenta en el llavero; cierra sesión primero");
}

// The text of an error before its params line.
std::string_view without_params(std::string_view text) {
    auto end = text.find("\n\x1f" "params=");
    return end == std::string_view::npos ? text : text.substr(0, end);
}

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const nlohmann::json& object, const char* key) {
    const auto* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// Whether the answer's user was confirmed by this very sign-in.
bool is_fresh_account(const nlohmann::json& user) {
    auto confirmed = text_member(user, "email_confirmed_at");
    if (!confirmed) confirmed = text_member(user, "confirmed_at");
    auto last_sign_in = text_member(user, "last_sign_in_at");
    if (!confirmed || !last_sign_in) return false;
    auto a = parse_rfc3339_seconds(*confirmed);
    auto b = parse_rfc3339_seconds(*last_sign_in);
    return a && b && std::llabs(*a - *b) < kFreshAccountSeconds;
}

// The installation proper, with the lock held and the parked sessions taken.
TextResult<AccountUser> install_locked(ActiveSessionLock& held, ParkedSessions& parked, const Session& session,
                                       std::uint64_t attempt) {
    SAVRUN_TRY_VOID(check_account_id(session.user_id));
    if (!sign_in_attempt_is_current(attempt)) return std::unexpected(login_invalidated());
    const std::string& id = session.user_id;

    if (!held.session() || held.session()->user_id == id) {
        auto user = SAVRUN_TRY(activate_session(held, session));
        // Clean-up; its failures change nothing of the sign-in.
        (void)delete_session_slot(id);
        parked.erase(id);
        if (auto list = read_saved_account_list()) {
            remove_saved_account(*list, id);
            (void)write_saved_accounts(*list);
        }
        return user;
    }

    // Another account is active: park it, then install the new one. Every
    // step leaves the new session findable (map, slot, list) so that a stop
    // half-way still lets the user switch to it.
    parked.insert_or_assign(id, session);
    if (!write_session_slot(id, session)) return std::unexpected(park_failed());
    auto list = SAVRUN_TRY(read_saved_account_list());
    const Session previous = *held.session();
    if (!write_session_slot(previous.user_id, previous)) return std::unexpected(park_failed());
    parked.erase(previous.user_id);
    upsert_saved_account(list, previous);
    upsert_saved_account(list, session);
    SAVRUN_TRY_VOID(write_saved_accounts(list));
    if (!sign_in_attempt_is_current(attempt)) return std::unexpected(login_invalidated());
    SAVRUN_TRY_VOID(delete_session_slot(id));
    if (!sign_in_attempt_is_current(attempt)) return std::unexpected(login_invalidated());
    auto user = SAVRUN_TRY(activate_session(held, session));
    parked.erase(id);
    return user;
}

}  // namespace

TextResult<void> check_account_id(std::string_view id) {
    if (is_canonical_account_id(id)) return {};
    return std::unexpected(base::AppError::from_text("ACCOUNT_INVALID_ID", "Identificador de cuenta inválido"));
}

TakenParkedSessions::TakenParkedSessions(const ActiveSessionLock&) {
    auto& store = parked_store();
    std::lock_guard lock(store.mutex);
    map_ = std::exchange(store.sessions, {});
}

TakenParkedSessions::~TakenParkedSessions() {
    auto& store = parked_store();
    std::lock_guard lock(store.mutex);
    store.sessions = std::move(map_);
}

TextResult<AccountUser> activate_session(ActiveSessionLock& held, const Session& session) {
    auto switched = core::set_current_account(session.user_id);
    auto stored = switched ? persist_active_session(session) : TextResult<void>{};
    if (switched && stored) {
        held.session() = session;
        return account_user_of(session);
    }
    std::string first = switched ? stored.error() : switched.error().into_string();
    held.session().reset();
    auto cleared = core::set_current_account(std::nullopt);
    if (cleared) return std::unexpected(std::move(first));
    return std::unexpected(recovery_error({first, cleared.error()}));
}

std::string recovery_error(const std::vector<std::string>& failures) {
    if (failures.size() == 1) return failures.front();
    std::string joined;
    for (const auto& failure : failures) {
        if (!joined.empty()) joined += "; ";
        joined += without_params(failure);
    }
    return base::AppError("ACCOUNT_RECOVERY_FAILED", joined).param("motivo", joined).into_string();
}

TextResult<AccountUser> install_session(const nlohmann::json& answer, std::uint64_t attempt) {
    auto session = SAVRUN_TRY(parse_session_answer(answer));
    auto held = lock_active_session();
    TakenParkedSessions parked(held);
    auto result = install_locked(held, parked.map(), session, attempt);
    if (!held.session()) auth::clear_agent_auth_caches();
    return result;
}

TextResult<AccountUser> complete_sign_in(const nlohmann::json& answer, std::uint64_t attempt,
                                         const std::optional<std::string>& registration) {
    static const nlohmann::json no_user;
    const auto* user_member = member(answer, "user");
    const nlohmann::json& user = user_member ? *user_member : no_user;
    const bool fresh = is_fresh_account(user);
    const auto access_token = text_member(answer, "access_token");
    const std::string email = text_member(user, "email").value_or("");

    auto installed = SAVRUN_TRY(install_session(answer, attempt));

    std::optional<PendingSignUp> pending;
    if (registration && !registration->empty()) {
        auto taken = take_pending_signup_for(normalize_email(email), *registration);
        if (taken && pending_signup_age_seconds(*taken) < kPendingSignUpLife.count()) pending = std::move(taken);
    }
    std::optional<std::string> password;
    if (fresh) password = pending && !pending->password.empty() ? pending->password : random_account_password();
    if (password && access_token) {
        auto set = backend_auth_call("PUT", "user", nlohmann::json{{"password", *password}}, *access_token);
        if (set) {
            (void)backend_auth_call("POST", "logout?scope=others", std::nullopt, *access_token);
        } else if (pending && !pending->password.empty()) {
            // A later code verification may still set it.
            store_pending_signup(email, pending->password, pending->registration);
        }
    }
    return installed;
}

std::string random_account_password() { return random_base64url(32) + "-Kq7"; }

}  // namespace savrun::account
