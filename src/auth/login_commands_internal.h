// The parts of auth/login_commands.h that only the auth code and its tests use.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "auth/login_commands.h"

namespace savrun::auth {

// {"code", "reason", "access"} for an error text: the bracketed code (else
// LOGIN_FAILED; the guard's two bare texts are recognised), the whole text,
// and the access decision the code stands for (storage error for PROFILE_…,
// restricted for the identity and Antigravity owner codes, else null).
nlohmann::ordered_json classify_login_error(std::string_view text);
LoginRefusal classify_login_failure(const base::AppError& error);

// The first check of both start commands: the candidate agents are refused
// (before any account is looked at), then the identity guard (ACCOUNT_REQUIRED
// or IDENTITY_CHANGED with the guard's text and no access), then, for
// Antigravity, the owner rule (its decision as the access). Answers the
// current account, which the start uses from then on.
LoginGate login_provider_gate(const std::optional<core::Identity>& identity, core::AgentKind agent);

// LOGIN_INVALID_ID unless the id is 1 to 80 bytes long.
Result<void> check_login_id(std::string_view login_id);

// Writes the text, trimmed of white space, followed by the sign-in's line
// ending, to the registered sign-in `login_id` of the account. The caller
// holds the account's lock (and has checked it) for the whole call.
Result<void> send_login_input(Logins& logins, core::AgentKind agent, const core::Identity& identity,
                              const std::string& login_id, std::string_view text);

}  // namespace savrun::auth
