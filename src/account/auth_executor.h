// The one way to the backend's authentication service ("/auth/v1/"), and
// the readers of its answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "account/session.h"
#include "base/error.h"

namespace savrun::account {

// Failures that mean the service was not reached; both begin with
// kNoConnectionPrefix, which the token refresh relies on.
inline constexpr std::string_view kNoConnectionPrefix = "Sin conexión";
inline constexpr std::string_view kAuthNoConnectionText = "Sin conexión con Supabase";
inline constexpr std::string_view kAuthReadFailedText = "Sin conexión al leer la respuesta de Supabase";

// Sends `method` to "<base>/auth/v1/<path>" with the publishable key, the
// bearer token when given and the JSON body when given. Answers the parsed
// body (null when empty or not JSON) for a 2xx status; otherwise a plain
// Spanish failure text. Blocks for the exchange.
TextResult<nlohmann::json> backend_auth_call(std::string_view method, std::string_view path,
                                             const std::optional<nlohmann::json>& body,
                                             const std::optional<std::string>& bearer);

// The Spanish sentence for one of the service's English error messages.
std::string auth_error_message(std::string_view text);

// A token, verify or sign-up answer as a Session, or ACCOUNT_SESSION_MISSING.
TextResult<Session> parse_session_answer(const nlohmann::json& answer);

}  // namespace savrun::account
