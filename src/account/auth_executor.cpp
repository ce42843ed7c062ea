#include "account/auth_executor.h"

#include <limits>
#include <utility>

#include "account/accounts.h"
#include "account/backend_config.h"
#include "base/json_depth.h"
#include "base/json_limits.h"
#include "base/text.h"

namespace savrun::account {

namespace {

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// The message of an error answer: the first member that is a text, else
// the raw body.
std::string service_message(const nlohmann::json& parsed, const std::string& raw) {
    if (parsed.is_object()) {
        for (const char* key : {"msg", "error_description", "message", "error"}) {
            auto it = parsed.find(key);
            if (it != parsed.end() && it->is_string()) return it->get<std::string>();
        }
    }
    return raw;
}

// A non-negative JSON integer that fits a signed 64-bit value.
std::optional<std::int64_t> non_negative_integer(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        auto n = it->get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (it->is_number_integer()) {
        auto n = it->get<std::int64_t>();
        if (n >= 0) return n;
    }
    return std::nullopt;
}

std::string text_member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

AuthReply auth_exchange(Accounts& accounts, std::string_view method, std::string_view path,
                        const std::optional<nlohmann::json>& body, const std::optional<std::string>& bearer) {
    AuthReply reply;
    const auto& config = backend_config();
    if (!config) {
        reply.outcome = AuthReply::Outcome::not_configured;
        reply.failure = base::AppError::plain(std::string(kBackendNotConfiguredText));
        return reply;
    }
    platform::HttpRequest request;
    request.method = std::string(method);
    request.url = config->base_url + "/auth/v1/" + std::string(path);
    request.headers.push_back({"apikey", config->publishable_key});
    if (bearer) request.headers.push_back({"Authorization", "Bearer " + *bearer});
    if (body) {
        request.headers.push_back({"Content-Type", "application/json"});
        request.body = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    auto response = accounts.http->send(request);
    if (!response) {
        reply.outcome = AuthReply::Outcome::unreachable;
        reply.failure = base::AppError::plain(std::string(
            response.error().stage == platform::HttpFailureStage::read_body ? kAuthReadFailedText
                                                                            : kAuthNoConnectionText));
        return reply;
    }
    reply.outcome = AuthReply::Outcome::answered;
    reply.status = response->status;
    reply.body = base::parse_json_within_depth<nlohmann::json>(response->body, base::kMaxJsonDepth).value_or(nullptr);
    if (!reply.ok()) reply.failure = base::AppError::plain(auth_error_message(service_message(reply.body, response->body)));
    return reply;
}

Result<nlohmann::json> backend_auth_call(Accounts& accounts, std::string_view method, std::string_view path,
                                         const std::optional<nlohmann::json>& body,
                                         const std::optional<std::string>& bearer) {
    auto reply = auth_exchange(accounts, method, path, body, bearer);
    if (!reply.ok()) return std::unexpected(std::move(reply.failure));
    return std::move(reply.body);
}

std::string auth_error_message(std::string_view text) {
    const std::string t = base::ascii_lower(text);
    if (has(t, "invalid login credentials")) return "Correo o contraseña incorrectos";
    if (has(t, "email not confirmed")) return "Confirma tu correo con el enlace que te llegó (o entra con un código)";
    if (has(t, "already registered") || has(t, "already been registered"))
        return "Ese correo ya tiene cuenta: entra con tu contraseña o con un código";
    if (has(t, "token has expired") || (has(t, "invalid") && has(t, "otp")))
        return "El código no es válido o ya venció; pide otro";
    if (has(t, "rate limit") || has(t, "for security purposes"))
        return "Demasiados intentos o correos seguidos; espera un minuto y vuelve a intentar";
    if (has(t, "password should be") || has(t, "weak")) return "La contraseña es muy débil: usa al menos 8 caracteres";
    if (has(t, "provider is not enabled") || has(t, "unsupported provider"))
        return "Ese acceso (Google o GitHub) no está activado en Supabase todavía";
    if (has(t, "signups not allowed")) return "El registro de cuentas nuevas está desactivado en Supabase";
    return "No se pudo completar la autenticación; vuelve a intentarlo";
}

Result<Session> parse_session_answer(const nlohmann::json& answer) {
    const auto missing = [] {
        return std::unexpected(base::AppError("ACCOUNT_SESSION_MISSING", "Supabase no devolvió la sesión"));
    };
    if (!answer.is_object()) return missing();
    auto access = answer.find("access_token");
    auto refresh = answer.find("refresh_token");
    if (access == answer.end() || refresh == answer.end() || !access->is_string() || !refresh->is_string())
        return missing();
    Session session;
    session.access_token = access->get<std::string>();
    session.refresh_token = refresh->get<std::string>();
    const nlohmann::json* user = nullptr;
    if (auto it = answer.find("user"); it != answer.end() && it->is_object()) user = &*it;
    if (user) {
        session.user_id = text_member(*user, "id");
        session.email = text_member(*user, "email");
        if (auto meta = user->find("user_metadata"); meta != user->end() && meta->is_object()) {
            for (const char* key : {"name", "full_name", "user_name"}) {
                const std::string value = text_member(*meta, key);
                std::string_view trimmed = base::trim_unicode_whitespace(value);
                if (!trimmed.empty()) {
                    session.name = std::string(trimmed);
                    break;
                }
            }
        }
    }
    if (auto at = non_negative_integer(answer, "expires_at")) {
        session.expires_at = *at;
    } else {
        std::int64_t lifetime = non_negative_integer(answer, "expires_in").value_or(3600);
        std::int64_t now = unix_now();
        session.expires_at = lifetime > std::numeric_limits<std::int64_t>::max() - now
                                 ? std::numeric_limits<std::int64_t>::max()
                                 : now + lifetime;
    }
    return session;
}

}  // namespace savrun::account
