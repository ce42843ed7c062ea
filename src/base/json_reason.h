// The wording of the JSON readers' refusals, shared by every reader of an
// argument or a record so that they all speak alike:
// "invalid type: string \"x\", expected u64".
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace savrun::base {

// "string \"x\"", "integer `5`", "floating point `2.5`", "boolean `true`",
// "unit value" (null), "sequence", "map".
std::string unexpected_json(const nlohmann::ordered_json& value);
std::string unexpected_json(const nlohmann::json& value);
// "invalid type: <unexpected>, expected <expected>"
std::string invalid_type_reason(const nlohmann::ordered_json& value, std::string_view expected);
std::string invalid_type_reason(const nlohmann::json& value, std::string_view expected);

// A choice among fixed names, written as the name ("login") or as an object
// whose one member is the name with the value null ({"login": null}); names
// match exactly. Gives the name's index in `names`; a refusal names the
// accepted ones: "unknown variant `x`, expected `a` or `b`".
Result<std::size_t> read_unit_variant(const nlohmann::ordered_json& value, std::span<const std::string_view> names);
Result<std::size_t> read_unit_variant(const nlohmann::json& value, std::span<const std::string_view> names);

// The JSON library's description of a fault without its tag:
// "[json.exception.parse_error.101] parse error at …" gives "parse error at …".
std::string_view json_library_message(std::string_view what);

}  // namespace savrun::base
