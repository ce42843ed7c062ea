// The pieces of the sign-in commands that stand on the registry: the error
// value the two start commands answer with, and typed text sent to a
// running sign-in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "auth/logins.h"

namespace savrun::auth {

// The most typed text (once trimmed) a sign-in is sent at once.
inline constexpr std::size_t kLoginInputMaxBytes = 4096;

// {"code", "reason", "access"} for an error text: the bracketed code (else
// LOGIN_FAILED; the guard's two bare texts are recognised), the whole text,
// and the access decision the code stands for (storage error for PROFILE_…,
// restricted for the identity and Antigravity owner codes, else null).
nlohmann::ordered_json classify_login_error(std::string_view text);

// Writes the text, trimmed of white space, followed by the sign-in's line
// ending, to the registered sign-in `login_id` of the account. The caller
// holds the account's lock (and has checked it) for the whole call.
Result<void> send_login_input(Logins& logins, core::AgentKind agent, const core::Identity& identity,
                              const std::string& login_id, std::string_view text);

}  // namespace savrun::auth
