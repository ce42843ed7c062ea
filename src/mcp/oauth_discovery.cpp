#include "mcp/oauth_discovery.h"

#include <array>
#include <utility>

#include "base/text.h"
#include "core/app_version.h"
#include "mcp/mcp_http_internal.h"
#include "mcp/oauth_http.h"

namespace savrun::mcp {

namespace {

using base::AppError;
using nlohmann::json;

std::string status_text(int status) { return base::http_status_text(status); }

// The path with every trailing "/" removed ("/" gives nothing).
std::string trimmed_path(const base::WebUrl& url) {
    std::string path = url.path;
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

// Printable ASCII, the blank and tabs only.
bool is_plain_header(std::string_view value) {
    for (unsigned char c : value)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

std::string probe_body() {
    nlohmann::ordered_json probe;
    probe["jsonrpc"] = "2.0";
    probe["id"] = 1;
    probe["method"] = "initialize";
    probe["params"]["protocolVersion"] = "2025-06-18";
    probe["params"]["capabilities"] = nlohmann::ordered_json::object();
    probe["params"]["clientInfo"]["name"] = "savrun";
    probe["params"]["clientInfo"]["version"] = std::string(core::kAppVersion);
    return probe.dump();
}

// The URL of the protected-resource metadata.
Result<std::string> resource_metadata_url(const base::WebUrl& server) {
    platform::HttpRequest probe{"POST",
                                base::web_url_text(server),
                                {{"Content-Type", "application/json"}, {"Accept", "application/json, text/event-stream"}},
                                probe_body()};
    auto answer = TRY(oauth_send(std::move(probe), true, "MCP_OAUTH_CONTACT_FAILED", "No se pudo contactar el servidor: "));
    // Status and body play no part; the connection closes unread.
    for (const auto& header : answer.head.headers) {
        if (header.name != "www-authenticate") continue;
        if (is_plain_header(header.value)) {
            if (auto named = parse_resource_metadata(header.value)) return std::move(*named);
        }
        break;
    }
    return url_origin(server) + "/.well-known/oauth-protected-resource" + trimmed_path(server);
}

}  // namespace

std::optional<std::string> parse_resource_metadata(std::string_view header_value) {
    constexpr std::string_view kName = "resource_metadata=";
    auto at = header_value.find(kName);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = header_value.substr(at + kName.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (rest.starts_with('"')) {
        rest.remove_prefix(1);
        return std::string(rest.substr(0, rest.find('"')));
    }
    return std::string(rest.substr(0, rest.find_first_of(" ,")));
}

Result<json> fetch_oauth_json(const std::string& url) {
    platform::HttpRequest get{"GET", url, {{"Accept", "application/json"}}, std::nullopt};
    auto answer = TRY(oauth_send(std::move(get), true, "MCP_OAUTH_METADATA_REQUEST_FAILED", ""));
    const int status = answer.head.status;
    if (status < 200 || status > 299)
        return std::unexpected(AppError("MCP_OAUTH_METADATA_HTTP_FAILED", url + " respondió " + status_text(status)));
    const auto body = TRY(read_body_limited(answer, kOAuthBodyLimit));
    auto value = parse_oauth_json(body);
    if (!value)
        return std::unexpected(AppError("MCP_OAUTH_METADATA_JSON_FAILED",
                                        url + " no devolvió JSON: el texto no es JSON válido o anida demasiado"));
    return std::move(*value);
}

Result<std::string> required_endpoint(const json& metadata, std::string_view member) {
    if (metadata.is_object()) {
        auto it = metadata.find(member);
        if (it != metadata.end() && it->is_string()) return it->get<std::string>();
    }
    return std::unexpected(AppError("MCP_OAUTH_ENDPOINT_MISSING",
                                    "El servidor de autorización no publica `" + std::string(member) + "`")
                               .param("campo", member));
}

Result<OAuthDiscovery> discover_oauth_server(std::string_view server_url) {
    const auto server = TRY(validate_oauth_url(server_url));
    const auto metadata_url = TRY(resource_metadata_url(server));
    TRY(validate_oauth_url(metadata_url));
    const json resource_document = TRY(fetch_oauth_json(metadata_url));

    OAuthDiscovery found;
    found.resource = std::string(server_url);
    if (resource_document.is_object()) {
        auto it = resource_document.find("resource");
        if (it != resource_document.end() && it->is_string()) {
            found.resource = it->get<std::string>();
            // A server may only claim tokens meant for its own origin.
            auto claimed = validate_oauth_url(found.resource);
            if (!claimed || url_origin(*claimed) != url_origin(server))
                return std::unexpected(AppError("MCP_OAUTH_RESOURCE_MISMATCH",
                                                "El recurso protegido no corresponde al servidor: " + found.resource));
        }
    }

    const json* first_server = nullptr;
    if (resource_document.is_object()) {
        auto it = resource_document.find("authorization_servers");
        if (it != resource_document.end() && it->is_array() && !it->empty() && it->front().is_string())
            first_server = &it->front();
    }
    if (!first_server)
        return std::unexpected(
            AppError("MCP_OAUTH_AUTH_SERVER_MISSING", "El servidor no indica su servidor de autorización"));
    const auto authorization_server = TRY(validate_oauth_url(first_server->get<std::string>()));

    const std::string origin = url_origin(authorization_server);
    const std::string path = trimmed_path(authorization_server);
    const std::array<std::string, 3> candidates{origin + "/.well-known/oauth-authorization-server" + path,
                                                origin + path + "/.well-known/oauth-authorization-server",
                                                origin + path + "/.well-known/openid-configuration"};
    std::optional<json> metadata;
    for (const auto& candidate : candidates) {
        if (auto fetched = fetch_oauth_json(candidate)) {
            metadata = std::move(*fetched);
            break;
        }
    }
    if (!metadata)
        return std::unexpected(AppError("MCP_OAUTH_METADATA_MISSING",
                                        "No se encontraron los metadatos del servidor de autorización"));

    bool s256 = false;
    if (metadata->is_object()) {
        auto it = metadata->find("code_challenge_methods_supported");
        if (it != metadata->end() && it->is_array())
            for (const auto& method : *it) s256 = s256 || (method.is_string() && method.get<std::string>() == "S256");
    }
    if (!s256)
        return std::unexpected(
            AppError("MCP_OAUTH_PKCE_UNSUPPORTED", "El servidor de autorización no admite PKCE S256"));

    if (metadata->is_object()) {
        auto it = metadata->find("scopes_supported");
        if (it != metadata->end() && it->is_array())
            for (const auto& scope : *it)
                if (scope.is_string()) found.scopes_supported.push_back(scope.get<std::string>());
    }
    found.authorization_endpoint = TRY(required_endpoint(*metadata, "authorization_endpoint"));
    found.token_endpoint = TRY(required_endpoint(*metadata, "token_endpoint"));
    auto registration = required_endpoint(*metadata, "registration_endpoint");
    if (!registration)
        return std::unexpected(AppError("MCP_OAUTH_REGISTRATION_UNSUPPORTED",
                                        "El servidor no permite registrarse solo (registro dinámico); este conector "
                                        "aún no es compatible"));
    found.registration_endpoint = std::move(*registration);
    for (const auto* endpoint : {&found.authorization_endpoint, &found.token_endpoint, &found.registration_endpoint})
        TRY(validate_oauth_url(*endpoint));
    return found;
}

std::string select_scopes(const std::vector<std::string>& requested, const std::vector<std::string>& supported) {
    std::string chosen;
    for (const auto& scope : requested) {
        if (!supported.empty() && std::find(supported.begin(), supported.end(), scope) == supported.end()) continue;
        if (!chosen.empty()) chosen += ' ';
        chosen += scope;
    }
    return chosen;
}

Result<std::string> register_oauth_client(const std::string& registration_endpoint,
                                          const std::vector<std::string>& redirect_uris, const std::string& scope) {
    nlohmann::ordered_json body;
    body["client_name"] = "Savrun";
    body["redirect_uris"] = redirect_uris;
    body["grant_types"] = {"authorization_code", "refresh_token"};
    body["response_types"] = {"code"};
    body["token_endpoint_auth_method"] = "none";
    // Optional (RFC 7591): certified OpenID providers refuse an empty one.
    if (!scope.empty()) body["scope"] = scope;
    platform::HttpRequest post{"POST", registration_endpoint, {{"Content-Type", "application/json"}},
                               body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
    auto answer = TRY(oauth_send(std::move(post), false, "MCP_OAUTH_REGISTRATION_FAILED",
                                 "No se pudo registrar Savrun en el servicio: "));
    const auto text = TRY(read_body_limited(answer, kOAuthBodyLimit));
    const json reply = parse_oauth_json(text).value_or(json(nullptr));
    if (reply.is_object()) {
        auto it = reply.find("client_id");
        if (it != reply.end() && it->is_string()) return it->get<std::string>();
    }
    return std::unexpected(AppError("MCP_OAUTH_REGISTRATION_REJECTED", "El servicio no aceptó el registro (" +
                                                                          status_text(answer.head.status) +
                                                                          "): " + oauth_failure_detail(reply)));
}

}  // namespace savrun::mcp
