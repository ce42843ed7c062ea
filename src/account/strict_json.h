// JSON records read strictly: a member named twice makes the text invalid.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace savrun::account {

// The parsed value (white space allowed around it, nothing else after it),
// or none when the text is not JSON or an object repeats a member name.
std::optional<nlohmann::json> parse_json_unique_keys(std::string_view text);

}  // namespace savrun::account
