#include "account/commands.h"

#include <fmt/format.h>

#include "account/access_token_internal.h"
#include "account/account_switch.h"
#include "account/account_user.h"
#include "account/accounts.h"
#include "account/auth_executor.h"
#include "account/backend_config.h"
#include "account/backend_status.h"
#include "account/device.h"
#include "account/oauth_sign_in.h"
#include "account/saved_accounts.h"
#include "account/session_install.h"
#include "account/table_access.h"
#include "auth/auth.h"
#include "base/encoding.h"
#include "base/json_reason.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/command_call.h"
#include "core/identity.h"
#include "platform/random.h"

namespace savrun::account {

namespace {

std::string trimmed(const std::string& text) { return std::string(base::trim_unicode_whitespace(text)); }

// The code with every white-space character removed, wherever it stands.
std::string without_white_space(std::string_view text) {
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        auto c = base::utf8_next(text, pos);
        if (!c || !base::is_unicode_whitespace(*c)) out.append(text.substr(start, pos - start));
    }
    return out;
}

}  // namespace

Result<Json> db_request(Accounts& accounts, const DbRequest& request) {
    auto answer = TRY(backend_rest_call(accounts, request, false));
    return Json(answer.value);
}

Result<Json> db_status(Accounts& accounts) { return probe_backend_schema(accounts, backend_config()); }

Result<Json> account_status(Accounts& accounts) {
    const bool configured = backend_config().has_value();
    if (configured) {
        // The refresh takes the lock by itself; only a held session is refreshed.
        bool has_session = lock_active_session(accounts).session().has_value();
        if (has_session) TRY(fresh_access_token(accounts));
    }

    auto held = lock_active_session(accounts);
    std::optional<AccountUser> user;
    Result<void> made_current;
    if (held.session() && held.session()->expires_at > unix_now()) {
        user = account_user_of(*held.session());
        made_current = core::set_current_account(user->id);
    } else {
        made_current = core::set_current_account(std::nullopt);
    }
    if (!made_current) {
        held.session().reset();
        ignore_failure(core::set_current_account(std::nullopt), "leaving no account cannot be refused");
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

Result<Json> account_sign_in(Accounts& accounts, const std::string& email, const std::string& password) {
    const auto attempt = accounts.sign_ins.next();
    auto answer = TRY(backend_auth_call(accounts, "POST", "token?grant_type=password",
                                        nlohmann::json{{"email", trimmed(email)}, {"password", password}},
                                        std::nullopt));
    auto user = TRY(install_session(accounts, answer, attempt));
    // Signed in with the password: nothing is left to set after confirmation.
    accounts.pending_signups.take(normalize_email(email));
    return account_user_json(user);
}

Result<Json> account_sign_up(Accounts& accounts, const std::string& email, const std::string& password,
                             const std::string& name) {
    const auto attempt = accounts.sign_ins.next();
    auto answer = TRY(backend_auth_call(
        accounts, "POST", "signup",
        nlohmann::json{{"email", trimmed(email)}, {"password", password}, {"data", {{"name", trimmed(name)}}}},
        std::nullopt));
    Json out;
    auto token = answer.is_object() ? answer.find("access_token") : answer.end();
    if (answer.is_object() && token != answer.end() && token->is_string()) {
        auto user = TRY(install_session(accounts, answer, attempt));
        out["user"] = account_user_json(user);
        out["needsConfirmation"] = false;
        out["registration"] = nullptr;
        return out;
    }
    std::string registration = base::to_hex(platform::random_bytes(16));
    accounts.pending_signups.store(email, password, registration);
    out["user"] = nullptr;
    out["needsConfirmation"] = true;
    out["registration"] = std::move(registration);
    return out;
}

Result<Json> account_send_code(Accounts& accounts, const std::string& email) {
    TRY(backend_auth_call(accounts, "POST", "otp", nlohmann::json{{"email", trimmed(email)}, {"create_user", true}},
                          std::nullopt));
    return Json(nullptr);
}

Result<Json> account_verify_code(Accounts& accounts, const std::string& email, const std::string& code,
                                 const std::optional<std::string>& registration) {
    const auto attempt = accounts.sign_ins.next();
    auto answer = TRY(backend_auth_call(
        accounts, "POST", "verify",
        nlohmann::json{{"type", "email"}, {"email", trimmed(email)}, {"token", without_white_space(code)}},
        std::nullopt));
    auto user = TRY(complete_sign_in(accounts, answer, attempt, registration));
    return account_user_json(user);
}

Result<Json> account_set_password(Accounts& accounts, const std::string& password) {
    auto token = TRY(fresh_access_token(accounts));
    TRY(backend_auth_call(accounts, "PUT", "user", nlohmann::json{{"password", password}}, token));
    return Json(nullptr);
}

Result<Json> account_sign_out(Accounts& accounts) {
    std::optional<Session> signed_out;
    std::vector<base::AppError> failures;
    auto note = [&](const auto& step) {
        if (!step) failures.push_back(base::AppError(step.error()));
    };
    {
        auto held = lock_active_session(accounts);
        accounts.sign_ins.invalidate();
        TakenParkedSessions parked(accounts, held);
        signed_out = std::exchange(held.session(), std::nullopt);
        note(core::set_current_account(std::nullopt));
        note(persist_active_session(accounts, std::nullopt));
        if (signed_out) {
            parked.map().erase(signed_out->user_id);
            note(accounts.slots.remove(signed_out->user_id));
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
    if (signed_out)
        ignore_failure(backend_auth_call(accounts, "POST", "logout?scope=local", std::nullopt, signed_out->access_token),
                       "this machine is signed out whatever the backend says");
    return Json(nullptr);
}

Result<Json> account_list(Accounts& accounts) {
    auto users = TRY(list_switchable_accounts(accounts));
    Json out = Json::array();
    for (const auto& user : users) out.push_back(account_user_json(user));
    return out;
}

Result<Json> account_switch(Accounts& accounts, const std::string& user_id) {
    auto user = TRY(switch_account(accounts, user_id));
    return account_user_json(user);
}

Result<Json> account_forget(Accounts& accounts, const std::string& user_id) {
    TRY(forget_account(accounts, user_id));
    return Json(nullptr);
}

Result<Json> account_oauth(Accounts& accounts, const std::string& provider) {
    auto user = TRY(oauth_sign_in(accounts, provider));
    return account_user_json(user);
}

Result<Json> account_cancel_oauth(Accounts& accounts) {
    cancel_oauth_sign_in(accounts);
    return Json(nullptr);
}

Result<Json> backend_status() { return serialize_backend_status(read_backend_status()); }

Result<Json> backend_select(BackendMode mode, const std::optional<std::string>& url,
                            const std::optional<std::string>& publishable_key) {
    TRY(save_backend_selection(mode == BackendMode::local, url, publishable_key));
    return serialize_backend_status(read_backend_status());
}

Result<Json> backend_test(const std::string& url, const std::string& publishable_key) {
    auto tested = test_backend_connection(url, publishable_key);
    Json out;
    out["ok"] = tested.has_value();
    out["message"] = tested ? *tested : tested.error().into_string();
    return out;
}

Result<BackendMode> read_backend_mode(const Json& value) {
    if (value == "cloud") return BackendMode::cloud;
    if (value == "local") return BackendMode::local;
    if (value.is_string())
        return std::unexpected(base::AppError::plain(
            fmt::format("unknown variant `{}`, expected `cloud` or `local`", value.get<std::string>())));
    return std::unexpected(base::AppError::plain(base::invalid_type_reason(value, "`cloud` or `local`")));
}

core::rows::CommandRows command_rows(const core::rows::StateRegistry&) {
    using namespace core::rows;
    return {
        {"account_status", kAsync, {}, call_on<Accounts>(account_status), kNotBlocking, kAnswerOnly},
        {"account_sign_in", kAsync, {text("email"), text("password")}, call_on<Accounts>(account_sign_in)},
        {"account_sign_up", kAsync, {text("email"), text("password"), text("name")},
         call_on<Accounts>(account_sign_up)},
        {"account_send_code", kAsync, {text("email")}, call_on<Accounts>(account_send_code)},
        {"account_verify_code", kAsync, {text("email"), text("code"), text_opt("registration")},
         call_on<Accounts>(account_verify_code)},
        {"account_set_password", kAsync, {text("password")}, call_on<Accounts>(account_set_password)},
        {"account_sign_out", kAsync, {}, call_on<Accounts>(account_sign_out), kNotBlocking, kAnswerOnly},
        {"account_list", kAsync, {}, call_on<Accounts>(account_list), kNotBlocking, kAnswerOnly},
        {"account_switch", kAsync, {text("userId")}, call_on<Accounts>(account_switch)},
        {"account_forget", kAsync, {text("userId")}, call_on<Accounts>(account_forget)},
        {"account_oauth", kAsync, {text("provider")}, call_on<Accounts>(account_oauth), kBlocking},
        {"account_cancel_oauth", kSync, {}, call_on<Accounts>(account_cancel_oauth)},
        {"db_request", kAsync, {record("req", read_as(read_db_request))}, call_on<Accounts>(db_request)},
        {"db_status", kAsync, {}, call_on<Accounts>(db_status), kNotBlocking, kAnswerOnly},
        {"backend_status", kSync, {}, call(backend_status)},
        {"backend_select", kSync,
         {record("mode", read_as(read_backend_mode)), text_opt("url"), text_opt("publishableKey")},
         call(backend_select)},
        {"backend_test", kAsync, {text("url"), text("publishableKey")}, call(backend_test)},
    };
}

}  // namespace savrun::account
