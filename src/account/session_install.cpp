#include "account/session_install.h"

#include <cstdlib>

#include "account/accounts.h"
#include "account/auth_executor.h"
#include "account/saved_accounts.h"
#include "auth/auth.h"
#include "base/encoding.h"
#include "core/identity.h"
#include "platform/random.h"

namespace savrun::account {

namespace {

using base::AppError;

// Confirmation and last sign-in less than this far apart: the sign-in that
// created or confirmed the account.
constexpr std::int64_t kFreshAccountSeconds = 16;

AppError login_invalidated() { return AppError("ACCOUNT_LOGIN_INVALIDATED", "Inicio de sesión invalidado"); }

AppError park_failed() {
    return AppError("ACCOUNT_PARK_FAILED", "No se pudo guardar la otra cuenta en el llavero; cierra sesión primero");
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

// An error's text without its params. A plain error may still carry a whole
// error text from code that answers texts; its params line is cut too.
std::string text_without_params(const AppError& error) {
    if (!error.is_plain()) return AppError(error.code(), error.message()).into_string();
    std::string_view text = error.message();
    return std::string(text.substr(0, text.find("\n\x1f" "params=")));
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
Result<AccountUser> install_locked(Accounts& accounts, ActiveSessionLock& held, ParkedSessions& parked,
                                   const Session& session, std::uint64_t attempt) {
    TRY(check_account_id(session.user_id));
    if (!accounts.sign_ins.is_current(attempt)) return std::unexpected(login_invalidated());
    const std::string& id = session.user_id;

    if (!held.session() || held.session()->user_id == id) {
        auto user = TRY(activate_session(accounts, held, session));
        // Clean-up; its failures change nothing of the sign-in.
        ignore_failure(accounts.slots.remove(id), "a parked copy of the active account is never offered");
        parked.erase(id);
        if (auto list = read_saved_account_list()) {
            remove_saved_account(*list, id);
            ignore_failure(write_saved_accounts(*list), "the list is repaired at the next account_list");
        }
        return user;
    }

    // Another account is active: park it, then install the new one. Every
    // step leaves the new session findable (map, slot, list) so that a stop
    // half-way still lets the user switch to it.
    parked.insert_or_assign(id, session);
    if (!accounts.slots.write(id, session)) return std::unexpected(park_failed());
    auto list = TRY(read_saved_account_list());
    const Session previous = *held.session();
    if (!accounts.slots.write(previous.user_id, previous)) return std::unexpected(park_failed());
    parked.erase(previous.user_id);
    upsert_saved_account(list, previous);
    upsert_saved_account(list, session);
    TRY(write_saved_accounts(list));
    if (!accounts.sign_ins.is_current(attempt)) return std::unexpected(login_invalidated());
    TRY(accounts.slots.remove(id));
    if (!accounts.sign_ins.is_current(attempt)) return std::unexpected(login_invalidated());
    auto user = TRY(activate_session(accounts, held, session));
    parked.erase(id);
    return user;
}

}  // namespace

Result<void> check_account_id(std::string_view id) {
    if (is_canonical_account_id(id)) return {};
    return std::unexpected(AppError("ACCOUNT_INVALID_ID", "Identificador de cuenta inválido"));
}

TakenParkedSessions::TakenParkedSessions(Accounts& accounts, const ActiveSessionLock&) : store_(accounts.parked) {
    std::lock_guard lock(store_.mutex_);
    map_ = std::exchange(store_.sessions_, {});
}

TakenParkedSessions::~TakenParkedSessions() {
    std::lock_guard lock(store_.mutex_);
    store_.sessions_ = std::move(map_);
}

Result<AccountUser> activate_session(Accounts& accounts, ActiveSessionLock& held, const Session& session) {
    auto switched = core::set_current_account(session.user_id);
    auto stored = switched ? persist_active_session(accounts, session) : Result<void>{};
    if (switched && stored) {
        held.session() = session;
        return account_user_of(session);
    }
    AppError first = switched ? stored.error() : switched.error();
    held.session().reset();
    auto cleared = core::set_current_account(std::nullopt);
    if (cleared) return std::unexpected(std::move(first));
    return std::unexpected(recovery_error({first, AppError(cleared.error())}));
}

AppError recovery_error(const std::vector<AppError>& failures) {
    if (failures.size() == 1) return failures.front();
    std::string joined;
    for (const auto& failure : failures) {
        if (!joined.empty()) joined += "; ";
        joined += text_without_params(failure);
    }
    return AppError("ACCOUNT_RECOVERY_FAILED", joined).param("motivo", joined);
}

Result<AccountUser> install_session(Accounts& accounts, const nlohmann::json& answer, std::uint64_t attempt) {
    auto session = TRY(parse_session_answer(answer));
    auto held = lock_active_session(accounts);
    TakenParkedSessions parked(accounts, held);
    auto result = install_locked(accounts, held, parked.map(), session, attempt);
    if (!held.session()) auth::clear_agent_auth_caches();
    return result;
}

Result<AccountUser> complete_sign_in(Accounts& accounts, const nlohmann::json& answer, std::uint64_t attempt,
                                     const std::optional<std::string>& registration) {
    static const nlohmann::json no_user;
    const auto* user_member = member(answer, "user");
    const nlohmann::json& user = user_member ? *user_member : no_user;
    const bool fresh = is_fresh_account(user);
    const auto access_token = text_member(answer, "access_token");
    const std::string email = text_member(user, "email").value_or("");

    auto installed = TRY(install_session(accounts, answer, attempt));

    std::optional<PendingSignUp> pending;
    if (registration && !registration->empty()) {
        auto taken = accounts.pending_signups.take_for(normalize_email(email), *registration);
        if (taken && accounts.pending_signups.age_seconds(*taken) < kPendingSignUpLife.count())
            pending = std::move(taken);
    }
    std::optional<std::string> password;
    if (fresh) password = pending && !pending->password.empty() ? pending->password : random_account_password();
    if (password && access_token) {
        auto set = backend_auth_call(accounts, "PUT", "user", nlohmann::json{{"password", *password}}, *access_token);
        if (set) {
            ignore_failure(backend_auth_call(accounts, "POST", "logout?scope=others", std::nullopt, *access_token),
                           "the other sessions end on their own when they expire");
        } else if (pending && !pending->password.empty()) {
            // A later code verification may still set it.
            accounts.pending_signups.store(email, pending->password, pending->registration);
        }
    }
    return installed;
}

std::string random_account_password() { return base::base64url(platform::random_bytes(32)) + "-Kq7"; }

}  // namespace savrun::account
