// JSON parsing with a bound on nesting. nlohmann::json has no depth limit of
// its own and its walks recurse, so a hostile text of deep brackets is
// refused while it is parsed, before anything walks the value.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace savrun::base {

// One JSON value, JSON white space around it allowed, nothing else after it,
// with at most `max_depth` arrays and objects open at any point ("[]" is one
// level, "[[]]" two); none for anything else. Repeated keys: the last wins.
// Json is nlohmann::json or nlohmann::ordered_json.
template <class Json>
std::optional<Json> parse_json_within_depth(std::string_view text, std::size_t max_depth);

// Files of the application's own (data-folder records, preferences) never
// nest deeper than this; a deeper one is refused unread.
inline constexpr std::size_t kStoredJsonMaxDepth = 64;

// Whether no point of the text has more than `max_depth` arrays and objects
// open: one pass over the bytes, strings skipped, nothing built. Says
// nothing of whether the text is JSON.
bool json_nesting_within(std::string_view text, std::size_t max_depth);

// Whether the text holds a NUL byte. nlohmann::json's reader takes a NUL
// outside a string for the end of the text, so "{}\0x" would read as "{}";
// a NUL is never JSON unescaped, so the readers that allow nothing after the
// value refuse any text that holds one.
inline bool json_text_holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

extern template std::optional<nlohmann::json> parse_json_within_depth(std::string_view, std::size_t);
extern template std::optional<nlohmann::ordered_json> parse_json_within_depth(std::string_view, std::size_t);

}  // namespace savrun::base
