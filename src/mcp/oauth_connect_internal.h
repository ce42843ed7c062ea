// The parts of the OAuth connection (mcp/oauth_connect.h) that only the MCP
// code and its tests use.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/oauth_connect.h"

namespace savrun::mcp {

// The authorization endpoint with, after any query it already has and "&",
// response_type, client_id, redirect_uri, code_challenge,
// code_challenge_method=S256, state, resource, when not empty, scope, and
// when the scope holds "offline_access", prompt=consent, each form-encoded
// (a blank as "+").
std::string build_authorize_url(const OAuthDiscovery& discovery, const std::string& client_id,
                                const std::string& redirect_uri, const std::string& challenge,
                                const std::string& state, const std::string& scope);

}  // namespace savrun::mcp
