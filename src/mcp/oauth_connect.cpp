#include "mcp/oauth_connect.h"
#include "mcp/oauth_connect_internal.h"

#include <exception>
#include <utility>

#include "base/encoding.h"
#include "core/account_hold.h"
#include "core/env_names.h"
#include "mcp/oauth_receiver.h"
#include "mcp/oauth_state_internal.h"
#include "mcp/oauth_tokens.h"
#include "mcp/oauth_tokens_internal.h"
#include "platform/opener.h"
#include "platform/random.h"
#include "platform/sha256.h"

namespace savrun::mcp {

namespace {

using base::AppError;

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a
// blank is "+", every other byte "%XX".
std::string form_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
                          c == '-' || c == '.' || c == '_';
        if (kept) {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

// Whether the blank-separated scope text holds `wanted` as one of its scopes.
bool has_scope(std::string_view scope, std::string_view wanted) {
    while (!scope.empty()) {
        const auto blank = scope.find(' ');
        if (scope.substr(0, blank) == wanted) return true;
        if (blank == std::string_view::npos) break;
        scope.remove_prefix(blank + 1);
    }
    return false;
}

std::string random_text(std::size_t bytes) { return base::base64url(platform::random_bytes(bytes)); }

// Raises the slot's generation for a connection that starts; the new one.
Result<std::uint64_t> begin_connection(OAuthSlots& slots, const core::Identity& account, const std::string& server) {
    const auto hold = TRY(core::AccountHold::acquire(account));
    // A std::mutex cannot be left broken, so the lock itself never fails.
    return slots.with_lock([&](OAuthSlotTable& table) { return invalidate_slot(table.slot(account.user_id, server)); });
}

// Stores the state while the slot still has `generation`.
Result<void> end_connection(OAuthSlots& slots, const core::Identity& account, const std::string& server,
                            std::uint64_t generation, const OAuthState& state) {
    const auto hold = TRY(core::AccountHold::acquire(account));
    auto saved = slots.with_lock([&](OAuthSlotTable& table) {
        return commit_slot(table.slot(account.user_id, server), generation,
                           [&] { return save_oauth_state(account.user_id, server, state); });
    });
    slots.notify_changed();
    return saved;
}

Result<std::string> await_code(std::future<Result<std::string>> receiving) {
    try {
        return receiving.get();
    } catch (const std::exception& failed) {
        return std::unexpected(AppError("MCP_OAUTH_CALLBACK_TASK_FAILED", failed.what()));
    }
}

}  // namespace

std::string build_authorize_url(const OAuthDiscovery& discovery, const std::string& client_id,
                                const std::string& redirect_uri, const std::string& challenge,
                                const std::string& state, const std::string& scope) {
    std::string url = discovery.authorization_endpoint;
    std::string fragment;
    if (const auto hash = url.find('#'); hash != std::string::npos) {
        fragment = url.substr(hash);
        url.erase(hash);
    }
    const auto question = url.find('?');
    if (question == std::string::npos) url.push_back('?');
    else if (question + 1 < url.size() && url.back() != '&') url.push_back('&');
    std::vector<std::pair<std::string_view, std::string_view>> pairs = {
        {"response_type", "code"},     {"client_id", client_id},         {"redirect_uri", redirect_uri},
        {"code_challenge", challenge}, {"code_challenge_method", "S256"}, {"state", state},
        {"resource", discovery.resource}};
    if (!scope.empty()) pairs.emplace_back("scope", scope);
    // An OpenID provider grants offline_access (the refresh token) only
    // when consent is asked for (OpenID Connect Core 1.0, section 11).
    if (has_scope(scope, "offline_access")) pairs.emplace_back("prompt", "consent");
    bool first = true;
    for (const auto& [name, value] : pairs) {
        if (!first) url.push_back('&');
        first = false;
        url += form_encode(name);
        url.push_back('=');
        url += form_encode(value);
    }
    return url + fragment;
}

Result<nlohmann::ordered_json> mcp_oauth_connect(OAuthConnectTools tools, const std::string& server,
                                                 const std::string& url, const std::vector<std::string>& scopes,
                                                 const std::optional<core::Identity>& identity) {
    const auto account = TRY(core::require_identity(identity));
    if (!core::is_valid_mcp_server_name(server))
        return std::unexpected(AppError("MCP_INVALID_SERVER_NAME", "Nombre de servidor no válido"));
    const auto generation = TRY(begin_connection(tools.slots, account, server));
    const auto discovery = TRY(discover_oauth_server(url));
    const std::string scope = select_scopes(scopes, discovery.scopes_supported);

    tools.cancel.clear();
    auto listener = TRY(bind_redirect_listener());
    const std::string redirect_uri = redirect_uri_for_port(listener.port());
    const auto client_id = TRY(register_oauth_client(discovery.registration_endpoint, all_redirect_uris(), scope));
    const std::string verifier = random_text(32);
    const std::string challenge = base::base64url(platform::sha256_digest(verifier));
    const std::string state = random_text(24);
    const std::string authorize = build_authorize_url(discovery, client_id, redirect_uri, challenge, state, scope);
    const UrlOpener open = tools.opener ? tools.opener : UrlOpener(platform::open_with_desktop);
    TRY(open(authorize), [&](auto&& e) { return AppError("MCP_OAUTH_BROWSER_FAILED", "No se pudo abrir el navegador: " + e.message()); });
    const auto code =
        TRY(await_code(spawn_code_receiver(tools.runtime, state, std::move(listener), tools.cancel)));

    const auto tokens = TRY(request_token(discovery.token_endpoint, {{"grant_type", "authorization_code"},
                                                                      {"code", code},
                                                                      {"redirect_uri", redirect_uri},
                                                                      {"client_id", client_id},
                                                                      {"code_verifier", verifier},
                                                                      {"resource", discovery.resource}}));
    TRY(core::require_identity(account));
    const OAuthState fresh{client_id, discovery.token_endpoint, discovery.resource, "", std::nullopt, 0, scope};
    const OAuthState connected = apply_token_response(fresh, tokens, tools.slots.now());
    TRY(end_connection(tools.slots, account, server, generation, connected));
    return oauth_status_json(connected);
}

}  // namespace savrun::mcp
