// Compact JSON text, the bytes of nlohmann's compact dump with bad UTF-8
// replaced, written in one pass; and the pieces of it for writers that put
// a known object together field by field.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace savrun::base {

// Compact JSON text of a value. Strings that are not valid UTF-8 get U+FFFD
// in place of the bad bytes instead of failing.
std::string json_text(const nlohmann::ordered_json& value);
// The same text appended to `out`.
void append_json_text(std::string& out, const nlohmann::ordered_json& value);
// A string as `json_text` writes it, quotes included.
void append_json_string_lossy(std::string& out, std::string_view text);

}  // namespace savrun::base
