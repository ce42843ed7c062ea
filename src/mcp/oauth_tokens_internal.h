// The token exchange's steps (mcp/oauth_tokens.h) that only the MCP code and
// its tests use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/oauth_state_internal.h"
#include "mcp/oauth_tokens.h"

namespace savrun::mcp {

// A token with a refresh token is refreshed once it has at most this many
// seconds left; one without is used until its expiry.
inline constexpr std::uint64_t kOAuthRefreshMargin = 300;

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// "name=value" pairs, both percent-encoded (a blank as "%20"), joined by "&".
std::string form_body(const FormPairs& pairs);

// POSTs the form to the token endpoint (no redirect followed) and answers
// the JSON object of a 2xx answer holding a string "access_token";
// MCP_OAUTH_TOKEN_REJECTED for any other answer.
Result<nlohmann::json> request_token(const std::string& url, const FormPairs& pairs);

// The state with the answer's tokens: a missing refresh token or scope
// keeps the old one; "expires_in" that is not a non-negative integer makes
// the expiry unknown (0). `now` in seconds since 1970.
OAuthState apply_token_response(const OAuthState& state, const nlohmann::json& response, std::uint64_t now);

// "OAUTH_STATE", then "Authorization" = "Bearer <access token>".
Result<void> save_oauth_state(std::string_view account, std::string_view server, const OAuthState& state);

}  // namespace savrun::mcp
