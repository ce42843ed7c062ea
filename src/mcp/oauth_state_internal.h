// The parts of the stored OAuth state (mcp/oauth_state.h) that only the MCP
// code and its tests use.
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
