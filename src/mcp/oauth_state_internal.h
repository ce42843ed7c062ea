// The parts of the stored OAuth state (mcp/oauth_state.h) that only the MCP
// code and its tests use: the record with its names in the credential
// store, the generation steps of a slot, and the record's reading and
// writing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "mcp/oauth_state.h"

namespace savrun::mcp {

inline constexpr std::string_view kOAuthStateName = "OAUTH_STATE";
inline constexpr std::string_view kAuthorizationName = "Authorization";
// A stored state longer than this reads as none.
inline constexpr std::size_t kOAuthStateMaxBytes = 64 * 1024;

struct OAuthState {
    std::string client_id;
    std::string token_endpoint;
    std::string resource;
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::uint64_t expires_at = 0;  // seconds since 1970; 0 when unknown
    std::string scope;

    friend bool operator==(const OAuthState&, const OAuthState&) = default;
};

base::AppError oauth_generation_exhausted();
base::AppError oauth_connection_changed();

// Raises the generation and marks the slot invalidated; the new generation,
// or MCP_OAUTH_GENERATION_EXHAUSTED with nothing changed.
Result<std::uint64_t> invalidate_slot(OAuthSlot& slot);
// The generation a use of the connection remembers, or
// MCP_OAUTH_CONNECTION_INVALIDATED while the slot is invalidated.
Result<std::uint64_t> use_slot(const OAuthSlot& slot, std::string_view server);
// Runs `save` only while the slot still has `remembered`, and marks the
// slot valid when it succeeded; MCP_OAUTH_CONNECTION_CHANGED otherwise.
template <class Save>
Result<void> commit_slot(OAuthSlot& slot, std::uint64_t remembered, Save&& save) {
    if (slot.generation != remembered) return std::unexpected(oauth_connection_changed());
    Result<void> saved = std::forward<Save>(save)();
    if (saved) slot.invalidated = false;
    return saved;
}

// An object of the seven members (any order, unknown ones ignored, none
// given twice, refreshToken optional or null) or an array of exactly seven
// values in member order; white space around it allowed. None for anything
// else: a damaged state reads like no connection.
std::optional<OAuthState> parse_oauth_state(std::string_view text);
// The compact object form, members in order, refreshToken null when absent.
std::string oauth_state_text(const OAuthState& state);
// The stored state; none when missing, unreadable or damaged.
std::optional<OAuthState> read_oauth_state(std::string_view account, std::string_view server);
// {"connected", "expiresAt", "renewable", "scope"} for the window.
nlohmann::ordered_json oauth_status_json(const std::optional<OAuthState>& state);

}  // namespace savrun::mcp
