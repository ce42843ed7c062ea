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

class Accounts;

inline constexpr std::string_view kAuthNoConnectionText = "Sin conexión con Supabase";
inline constexpr std::string_view kAuthReadFailedText = "Sin conexión al leer la respuesta de Supabase";

// One exchange with the service: its answer, or why there was none.
struct AuthReply {
    enum class Outcome {
        not_configured,  // no usable backend configuration: nothing was sent
        unreachable,     // no answer (no connection, or the answer was cut)
        answered,
    };
    Outcome outcome = Outcome::unreachable;
    int status = 0;          // answered only
    nlohmann::json body;     // the parsed body; null when empty or not JSON
    // For anything but a 2xx answer: the plain Spanish failure callers answer.
    base::AppError failure = base::AppError::plain("");

    bool ok() const { return outcome == Outcome::answered && status >= 200 && status <= 299; }
    // A passing trouble rather than a verdict: no answer, an overloaded or
    // failing service (5xx), too many requests (429) or a request time-out.
    bool passing_trouble() const {
        return outcome == Outcome::unreachable ||
               (outcome == Outcome::answered && (status >= 500 || status == 429 || status == 408));
    }
};

// Sends `method` to "<base>/auth/v1/<path>" with the publishable key, the
// bearer token when given and the JSON body when given. Blocks for the
// exchange.
AuthReply auth_exchange(Accounts& accounts, std::string_view method, std::string_view path,
                        const std::optional<nlohmann::json>& body, const std::optional<std::string>& bearer);

// The same exchange: the parsed body for a 2xx status, otherwise the reply's
// plain Spanish failure.
Result<nlohmann::json> backend_auth_call(Accounts& accounts, std::string_view method, std::string_view path,
                                         const std::optional<nlohmann::json>& body,
                                         const std::optional<std::string>& bearer);

// The Spanish sentence for one of the service's English error messages.
std::string auth_error_message(std::string_view text);

// A token, verify or sign-up answer as a Session, or ACCOUNT_SESSION_MISSING.
Result<Session> parse_session_answer(const nlohmann::json& answer);

}  // namespace savrun::account
