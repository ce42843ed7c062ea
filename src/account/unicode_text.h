// Small Unicode helpers over UTF-8 text.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace savrun::account {

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// Decodes the code point at `pos` and advances `pos`; none for bytes that are
// not well-formed UTF-8 (then `pos` is left as it was).
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos);

// The text without leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view text);

// How many UTF-16 code units the text takes: 2 for characters outside the
// Basic Multilingual Plane, 1 for the others (an ill-formed byte counts 1).
std::size_t utf16_length(std::string_view text);

}  // namespace savrun::account
