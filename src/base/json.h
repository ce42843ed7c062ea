// JSON records read strictly: a member named twice makes the record invalid.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace savrun::base {

// The parsed value (white space allowed around it, nothing else after it),
// or none when the text is not JSON or the outermost object repeats a
// member name. Nested values are kept as they are, repeats and all.
std::optional<nlohmann::json> parse_json_unique_keys(std::string_view text);

}  // namespace savrun::base
