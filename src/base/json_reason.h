// The wording of the JSON readers' refusals, shared by every reader of an
// argument or a record so that they all speak alike:
// "invalid type: string \"x\", expected u64".
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace savrun::base {

// "string \"x\"", "integer `5`", "floating point `2.5`", "boolean `true`",
// "unit value" (null), "sequence", "map".
std::string unexpected_json(const nlohmann::ordered_json& value);
std::string unexpected_json(const nlohmann::json& value);
// "invalid type: <unexpected>, expected <expected>"
std::string invalid_type_reason(const nlohmann::ordered_json& value, std::string_view expected);
std::string invalid_type_reason(const nlohmann::json& value, std::string_view expected);

}  // namespace savrun::base
