// Which authorization server protects a remote MCP server, where its
// endpoints are, and the registration of the application there as a new
// public client: protected-resource metadata, authorization-server metadata
// (OpenID discovery last), PKCE with S256 required, dynamic registration.
// The calls block; run them as blocking jobs. They hold no lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace savrun::mcp {

struct OAuthDiscovery {
    // Sent with the authorization and token requests and stored.
    std::string resource;
    std::vector<std::string> scopes_supported;
    std::string authorization_endpoint;
    std::string token_endpoint;
    std::string registration_endpoint;
};

// The resource_metadata parameter of a WWW-Authenticate value, as found
// (possibly empty, nothing unescaped); none when it is absent.
std::optional<std::string> parse_resource_metadata(std::string_view header_value);

// GET with "Accept: application/json": any JSON value of a 2xx answer.
Result<nlohmann::json> fetch_oauth_json(const std::string& url);

// The member as a string, or MCP_OAUTH_ENDPOINT_MISSING with "campo".
Result<std::string> required_endpoint(const nlohmann::json& metadata, std::string_view member);

// From the MCP server's address as the user gave it.
Result<OAuthDiscovery> discover_oauth_server(std::string_view server_url);

// The requested scopes the server supports, in the requested order and
// joined with blanks (all of them when it lists none).
std::string select_scopes(const std::vector<std::string>& requested, const std::vector<std::string>& supported);

// The new client's id.
Result<std::string> register_oauth_client(const std::string& registration_endpoint,
                                          const std::vector<std::string>& redirect_uris, const std::string& scope);

}  // namespace savrun::mcp
