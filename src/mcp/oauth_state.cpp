#include "mcp/oauth_state.h"

#include "mcp/commands.h"
#include "mcp/oauth_state_internal.h"

#include <array>
#include <limits>

#include "base/json_depth.h"
#include "base/json_repeats.h"
#include "core/account_hold.h"
#include "core/keyring_entry.h"

namespace savrun::mcp {

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 7> kMembers = {"clientId",     "tokenEndpoint", "resource", "accessToken",
                                                      "refreshToken", "expiresAt",     "scope"};

// The members in table order (null for a missing refreshToken) into a state.
std::optional<OAuthState> state_from(const std::array<const json*, 7>& v) {
    for (std::size_t i : {0u, 1u, 2u, 3u, 6u}) {
        if (v[i] == nullptr || !v[i]->is_string()) return std::nullopt;
    }
    if (v[4] != nullptr && !v[4]->is_null() && !v[4]->is_string()) return std::nullopt;
    // A non-negative integer: nlohmann reads those as unsigned.
    if (v[5] == nullptr || !v[5]->is_number_unsigned()) return std::nullopt;
    OAuthState state;
    state.client_id = v[0]->get<std::string>();
    state.token_endpoint = v[1]->get<std::string>();
    state.resource = v[2]->get<std::string>();
    state.access_token = v[3]->get<std::string>();
    if (v[4] != nullptr && v[4]->is_string()) state.refresh_token = v[4]->get<std::string>();
    state.expires_at = v[5]->get<std::uint64_t>();
    state.scope = v[6]->get<std::string>();
    return state;
}

}  // namespace

std::optional<OAuthState> parse_oauth_state(std::string_view text) {
    if (text.size() > kOAuthStateMaxBytes) return std::nullopt;
    // The record is flat; unknown members may nest a little, no more.
    if (!base::parse_json_within_depth<json>(text, 16)) return std::nullopt;
    auto noted = base::parse_json_noting_repeats(text);
    if (!noted) return std::nullopt;
    const json& value = noted->value;
    std::array<const json*, 7> members{};
    if (value.is_array()) {
        if (value.size() != kMembers.size()) return std::nullopt;
        for (std::size_t i = 0; i < kMembers.size(); ++i) members[i] = &value[i];
        return state_from(members);
    }
    if (!value.is_object()) return std::nullopt;
    for (std::size_t i = 0; i < kMembers.size(); ++i) {
        if (noted->repeats(json::json_pointer(), kMembers[i])) return std::nullopt;
        auto it = value.find(kMembers[i]);
        if (it != value.end()) members[i] = &*it;
    }
    return state_from(members);
}

std::string oauth_state_text(const OAuthState& state) {
    nlohmann::ordered_json out;
    out["clientId"] = state.client_id;
    out["tokenEndpoint"] = state.token_endpoint;
    out["resource"] = state.resource;
    out["accessToken"] = state.access_token;
    out["refreshToken"] = state.refresh_token ? nlohmann::ordered_json(*state.refresh_token) : nullptr;
    out["expiresAt"] = state.expires_at;
    out["scope"] = state.scope;
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<OAuthState> read_oauth_state(std::string_view account, std::string_view server) {
    auto text = core::read_secret(account, server, kOAuthStateName);
    if (!text) return std::nullopt;
    return parse_oauth_state(*text);
}

nlohmann::ordered_json oauth_status_json(const std::optional<OAuthState>& state) {
    nlohmann::ordered_json out;
    out["connected"] = state.has_value();
    out["expiresAt"] = state && state->expires_at != 0 ? nlohmann::ordered_json(state->expires_at) : nullptr;
    out["renewable"] = state && state->refresh_token.has_value();
    out["scope"] = state ? nlohmann::ordered_json(state->scope) : nullptr;
    return out;
}

OAuthSlot& OAuthSlotTable::slot(std::string_view account, std::string_view server) {
    auto key = std::make_pair(std::string(account), std::string(server));
    auto it = slots_.find(key);
    if (it == slots_.end()) it = slots_.emplace(std::move(key), OAuthSlot{}).first;
    return it->second;
}

std::uint64_t OAuthSlots::system_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

const OAuthSlot* OAuthSlotTable::find(std::string_view account, std::string_view server) const {
    auto it = slots_.find(std::make_pair(std::string(account), std::string(server)));
    return it == slots_.end() ? nullptr : &it->second;
}

base::AppError oauth_generation_exhausted() {
    return base::AppError("MCP_OAUTH_GENERATION_EXHAUSTED", "Generación OAuth agotada");
}

base::AppError oauth_connection_changed() {
    return base::AppError("MCP_OAUTH_CONNECTION_CHANGED", "La conexión OAuth cambió; respuesta descartada");
}

Result<std::uint64_t> invalidate_slot(OAuthSlot& slot) {
    if (slot.generation == std::numeric_limits<std::uint64_t>::max())
        return std::unexpected(oauth_generation_exhausted());
    ++slot.generation;
    slot.invalidated = true;
    return slot.generation;
}

Result<std::uint64_t> use_slot(const OAuthSlot& slot, std::string_view server) {
    if (slot.invalidated)
        return std::unexpected(base::AppError(
            "MCP_OAUTH_CONNECTION_INVALIDATED",
            "La conexión con «" + std::string(server) + "» se invalidó; vuelve a conectarla en Ajustes → Conectores"));
    return slot.generation;
}

Result<nlohmann::ordered_json> mcp_oauth_status(const std::string& server,
                                                const std::optional<core::Identity>& identity) {
    const auto account = TRY(core::require_identity(identity));
    return oauth_status_json(read_oauth_state(account.user_id, server));
}

Result<nlohmann::ordered_json> mcp_oauth_disconnect(OAuthSlots& slots, const std::string& server,
                                                    const std::optional<core::Identity>& identity) {
    const auto account = TRY(core::require_identity(identity));
    const auto hold = TRY(core::AccountHold::acquire(account));
    // A std::mutex cannot be left broken, so the lock itself never fails.
    return slots.with_lock([&](OAuthSlotTable& table) -> Result<nlohmann::ordered_json> {
        TRY(invalidate_slot(table.slot(account.user_id, server)));
        auto state_gone = core::delete_secret_checked(account.user_id, server, kOAuthStateName);
        auto header_gone = core::delete_secret_checked(account.user_id, server, kAuthorizationName);
        if (!state_gone) return std::unexpected(std::move(state_gone).error());
        if (!header_gone) return std::unexpected(std::move(header_gone).error());
        return nlohmann::ordered_json(nullptr);
    });
}

}  // namespace savrun::mcp
