#include "account/commands.h"

#include "account/access_token.h"
#include "account/account_switch.h"
#include "account/account_user.h"
#include "account/auth_executor.h"
#include "account/backend_config.h"
#include "account/backend_status.h"
#include "account/device.h"
#include "account/oauth_sign_in.h"
#include "account/pending_signups.h"
#include "account/random_text.h"
#include "account/saved_accounts.h"
#include "account/session_install.h"
#include "account/session_slots.h"
#include "account/sign_in_attempts.h"
#include "account/table_access.h"
#include "account/unicode_text.h"
#include "auth/auth_caches.h"
#include "core/identity.h"
#include "base/json_reason.h"
#include "base/utf8.h"

namespace savrun::account {

namespace {



std::string trimmed(const std::string& text) { return std::string(trim_white_space(text)); }

// The code with every white-space character removed, wherever it stands.
std::string without_white_space(std::string_view text) {
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        auto c = base::utf8_next(text, pos);
        if (!c || !is_unicode_white_space(*c)) out.append(text.substr(start, pos - start));
    }
    return out;
}

}  // namespace

TextResult<Json> db_request(const DbRequest& request) {
    auto answer = SAVRUN_TRY(backend_rest_call(request, false));
    return Json(answer.value);
}

TextResult<Json> db_status() { return probe_backend_schema(backend_config()); }

TextResult<Json> account_status() {
    const bool configured = backend_config().has_value();
    if (configured) {
        // The refresh takes the lock by itself; only a held session is refreshed.
        bool has_session = lock_active_session().session().has_value();
        if (has_session) SAVRUN_TRY(fresh_access_token());
    }

    auto held = lock_active_session();
    std::optional<AccountUser> user;
    TextResult<void> made_current;
    if (held.session() && held.session()->expires_at > unix_now()) {
        user = account_user_of(*held.session());
        made_current = core::set_current_account(user->id);
    } else {
        made_current = core::set_current_account(std::nullopt);
    }
    if (!made_current) {
        held.session().reset();
        (void)core::set_current_account(std::nullopt);
        auth::clear_agent_auth_caches();
        return std::unexpected(made_current.error());
    }

    const Device& device = load_device();
    const auto account = core::current_account();
    const bool principal = account && core::require_identity_and_agy_owner(*account).allowed();
    const auto identity = core::current_account();

    Json out;
    out["configured"] = configured;
    out["user"] = user ? account_user_json(*user) : Json(nullptr);
    out["device"] = device_json(device);
    out["principal"] = principal;
    out["identity"] = identity ? identity->serialize() : Json(nullptr);
    return out;
}

TextResult<Json> account_sign_in(const std::string& email, const std::string& password) {
    const auto attempt = next_sign_in_attempt();
    auto answer = SAVRUN_TRY(backend_auth_call("POST", "token?grant_type=password",
                                               nlohmann::json{{"email", trimmed(email)}, {"password", password}},
                                               std::nullopt));
    auto user = SAVRUN_TRY(install_session(answer, attempt));
    // Signed in with the password: nothing is left to set after confirmation.
    (void)take_pending_signup(normalize_email(email));
    return account_user_json(user);
}

TextResult<Json> account_sign_up(const std::string& email, const std::string& password, const std::string& name) {
    const auto attempt = next_sign_in_attempt();
    auto answer = SAVRUN_TRY(backend_auth_call(
        "POST", "signup",
        nlohmann::json{{"email", trimmed(email)}, {"password", password}, {"data", {{"name", trimmed(name)}}}},
        std::nullopt));
    Json out;
    auto token = answer.is_object() ? answer.find("access_token") : answer.end();
    if (answer.is_object() && token != answer.end() && token->is_string()) {
        auto user = SAVRUN_TRY(install_session(answer, attempt));
        out["user"] = account_user_json(user);
        out["needsConfirmation"] = false;
        out["registration"] = nullptr;
        return out;
    }
    std::string registration = random_hex_id();
    store_pending_signup(email, password, registration);
    out["user"] = nullptr;
    out["needsConfirmation"] = true;
    out["registration"] = std::move(registration);
    return out;
}

TextResult<Json> account_send_code(const std::string& email) {
    SAVRUN_TRY(backend_auth_call("POST", "otp", nlohmann::json{{"email", trimmed(email)}, {"create_user", true}},
                                 std::nullopt));
    return Json(nullptr);
}

TextResult<Json> account_verify_code(const std::string& email, const std::string& code,
                                     const std::optional<std::string>& registration) {
    const auto attempt = next_sign_in_attempt();
    auto answer = SAVRUN_TRY(backend_auth_call(
        "POST", "verify",
        nlohmann::json{{"type", "email"}, {"email", trimmed(email)}, {"token", without_white_space(code)}},
        std::nullopt));
    auto user = SAVRUN_TRY(complete_sign_in(answer, attempt, registration));
    return account_user_json(user);
}

TextResult<Json> account_set_password(const std::string& password) {
    auto token = SAVRUN_TRY(fresh_access_token());
    SAVRUN_TRY(backend_auth_call("PUT", "user", nlohmann::json{{"password", password}}, token));
    return Json(nullptr);
}

TextResult<Json> account_sign_out() {
    std::optional<Session> signed_out;
    std::vector<std::string> failures;
    auto note = [&](const TextResult<void>& step) {
        if (!step) failures.push_back(step.error());
    };
    {
        auto held = lock_active_session();
        invalidate_sign_ins();
        TakenParkedSessions parked(held);
        signed_out = std::exchange(held.session(), std::nullopt);
        note(core::set_current_account(std::nullopt));
        note(persist_active_session(std::nullopt));
        if (signed_out) {
            parked.map().erase(signed_out->user_id);
            note(delete_session_slot(signed_out->user_id));
            auto list = read_saved_account_list();
            if (!list) {
                failures.push_back(list.error());
            } else {
                remove_saved_account(*list, signed_out->user_id);
                note(write_saved_accounts(*list));
            }
        }
        auth::clear_agent_auth_caches();
    }
    if (!failures.empty()) return std::unexpected(recovery_error(failures));
    // The local part is done; the backend is told last and its answer
    // changes nothing.
    if (signed_out) (void)backend_auth_call("POST", "logout?scope=local", std::nullopt, signed_out->access_token);
    return Json(nullptr);
}

TextResult<Json> account_list() {
    auto users = SAVRUN_TRY(list_switchable_accounts());
    Json out = Json::array();
    for (const auto& user : users) out.push_back(account_user_json(user));
    return out;
}

TextResult<Json> account_switch(const std::string& user_id) {
    auto user = SAVRUN_TRY(switch_account(user_id));
    return account_user_json(user);
}

TextResult<Json> account_forget(const std::string& user_id) {
    SAVRUN_TRY_VOID(forget_account(user_id));
    return Json(nullptr);
}

TextResult<Json> account_oauth(const std::string& provider) {
    auto user = SAVRUN_TRY(oauth_sign_in(provider));
    return account_user_json(user);
}

TextResult<Json> account_cancel_oauth() {
    cancel_oauth_sign_in();
    return Json(nullptr);
}

TextResult<Json> backend_status() { return serialize_backend_status(read_backend_status()); }

TextResult<Json> backend_select(BackendMode mode, const std::optional<std::string>& url,
                                const std::optional<std::string>& publishable_key) {
    SAVRUN_TRY_VOID(save_backend_selection(mode == BackendMode::local, url, publishable_key));
    return serialize_backend_status(read_backend_status());
}

TextResult<Json> backend_test(const std::string& url, const std::string& publishable_key) {
    auto tested = test_backend_connection(url, publishable_key);
    Json out;
    out["ok"] = tested.has_value();
    out["message"] = tested ? *tested : tested.error();
    return out;
}

TextResult<BackendMode> read_backend_mode(const Json& value) {
    if (value == "cloud") return BackendMode::cloud;
    if (value == "local") return BackendMode::local;
    if (value.is_string())
        return std::unexpected("unknown variant `" + value.get<std::string>() + "`, expected `cloud` or `local`");
    return std::unexpected(base::invalid_type_reason(value, "`cloud` or `local`"));
}

}  // namespace savrun::account
