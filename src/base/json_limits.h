// Reading JSON that comes from outside (the page, the bridge, files, other
// programs) with a bound on nesting, so that nothing later walks a value
// deep enough to exhaust the stack.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include <nlohmann/json.hpp>

namespace savrun::base {

// Arrays and objects inside one another, counted from the outermost.
inline constexpr std::size_t kMaxJsonDepth = 512;

enum class JsonRefusal {
    Invalid,  // not one JSON text
    TooDeep,  // nested deeper than allowed; reading stopped right there
};

// One JSON text. Nesting deeper than `max_depth` stops the reading as soon
// as it is seen, before any value that deep is built.
std::expected<nlohmann::ordered_json, JsonRefusal> parse_json_bounded(std::string_view text,
                                                                      std::size_t max_depth = kMaxJsonDepth);

// The top-level members of a JSON object, with every array or object among
// them left as null: for reading the envelope of a message whose content
// could not be read. None when the text is no JSON object.
std::expected<nlohmann::ordered_json, JsonRefusal> parse_json_envelope(std::string_view text);

}  // namespace savrun::base
