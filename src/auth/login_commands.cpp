#include "auth/login_commands.h"
#include "auth/login_commands_internal.h"

#include <array>
#include <system_error>

#include "base/text.h"
#include "core/candidate_gate.h"

namespace savrun::auth {

namespace {

nlohmann::ordered_json access_for(const std::string& code, std::string_view text) {
    static constexpr std::array<std::string_view, 5> kRestricted = {
        "IDENTITY_CHANGED", "ACCOUNT_REQUIRED", "AGY_OWNER_CHANGED", "AGY_OWNER_REQUIRED", "AGY_OWNER_UNCLAIMED"};
    std::string_view state;
    if (code.size() >= 8 && code.starts_with("PROFILE_")) {
        state = "storageError";
    } else if (std::find(kRestricted.begin(), kRestricted.end(), code) != kRestricted.end()) {
        state = "restricted";
    } else {
        return nullptr;
    }
    nlohmann::ordered_json access = nlohmann::ordered_json::object();
    access["state"] = state;
    access["code"] = code;
    access["reason"] = text;
    return access;
}

base::AppError input_failed(const std::error_code& err) {
    const auto text = base::io_error_text(err);
    return base::AppError("LOGIN_INPUT_FAILED", text).param("motivo", text);
}

}  // namespace

nlohmann::ordered_json classify_login_error(std::string_view text) {
    std::string code = "LOGIN_FAILED";
    if (text.starts_with("[")) {
        if (const auto close = text.find(']'); close != std::string_view::npos) code = text.substr(1, close - 1);
    } else if (text == "Inicia sesión para usar Savrun") {
        code = "ACCOUNT_REQUIRED";
    } else if (text == "La cuenta cambió; operación invalidada") {
        code = "IDENTITY_CHANGED";
    }
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["code"] = code;
    payload["reason"] = text;
    payload["access"] = access_for(code, text);
    return payload;
}

LoginRefusal classify_login_failure(const base::AppError& error) {
    return LoginRefusal{classify_login_error(error.into_string())};
}

LoginGate login_provider_gate(const std::optional<core::Identity>& identity, core::AgentKind agent) {
    TRY(core::provider_pending_gate(agent), classify_login_failure);
    auto current = core::require_identity(identity);
    if (!current) {
        nlohmann::ordered_json payload = nlohmann::ordered_json::object();
        payload["code"] = core::current_account() ? "IDENTITY_CHANGED" : "ACCOUNT_REQUIRED";
        payload["reason"] = current.error().into_string();
        payload["access"] = nullptr;
        return std::unexpected(LoginRefusal{std::move(payload)});
    }
    if (agent == core::AgentKind::Antigravity) {
        if (const auto access = core::require_identity_and_agy_owner(*current); !access.allowed()) {
            nlohmann::ordered_json payload = nlohmann::ordered_json::object();
            payload["code"] = access.code.value_or("ACCESS_DENIED");
            payload["reason"] = access.reason.value_or("Acceso denegado");
            payload["access"] = access.to_json();
            return std::unexpected(LoginRefusal{std::move(payload)});
        }
    }
    return *current;
}

Result<void> check_login_id(std::string_view login_id) {
    if (login_id.empty() || login_id.size() > kLoginIdMaxBytes)
        return std::unexpected(base::AppError("LOGIN_INVALID_ID", "Identificador de login inválido"));
    return {};
}

Result<void> send_login_input(Logins& logins, core::AgentKind agent, const core::Identity& identity,
                              const std::string& login_id, std::string_view text) {
    std::shared_ptr<LoginInput> input;
    std::string line;
    {
        std::lock_guard guard(logins.lock);
        auto it = logins.table.find(agent);
        if (it == logins.table.end())
            return std::unexpected(base::AppError(
                "LOGIN_FINISHED", "El inicio de sesión ya terminó (o se agotó el tiempo): dale a Reintentar"));
        const auto& entry = it->second;
        if (entry.owner.user_id != identity.user_id || entry.owner.generation != identity.generation ||
            entry.login_id != login_id)
            return std::unexpected(base::AppError("LOGIN_ATTEMPT_CHANGED", "Login de otra sesión o intento"));
        if (entry.line_ending.empty())
            return std::unexpected(
                base::AppError("LOGIN_INPUT_IN_TERMINAL", "Escribe el código en la terminal que abriste"));
        const auto trimmed = base::trim_unicode_whitespace(text);
        // A program that does not read its input must not hold the
        // registry (and an account change) for long.
        if (trimmed.size() > kLoginInputMaxBytes) return std::unexpected(input_failed(std::make_error_code(std::errc::message_size)));
        line = std::string(trimmed) + entry.line_ending;
        input = entry.input;
    }
    TRY(input->write_all(line), [&](auto&& e) { return base::AppError("LOGIN_INPUT_FAILED", e.message())
                                   .param("motivo", e.message()); });
    return {};
}

}  // namespace savrun::auth
