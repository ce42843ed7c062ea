// The JSON the Docker API proxy reads from its client and writes on: read
// with a bound on nesting, written compactly with the members of every
// object in ascending byte order of their names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_depth.h"

namespace savrun::local_supabase::docker_proxy {

// Engine API bodies and filters are a few levels deep.
inline constexpr std::size_t kProxyJsonDepth = 64;

// One JSON value, or none (not JSON, or nested deeper than the bound).
inline std::optional<nlohmann::json> parse_proxy_json(std::string_view text) {
    return base::parse_json_within_depth<nlohmann::json>(text, kProxyJsonDepth);
}

// Parsed text is valid UTF-8; the replacement only guards what was built.
inline std::string compact_json(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace savrun::local_supabase::docker_proxy
