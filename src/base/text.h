// Small text helpers: counting and cutting UTF-8 by characters (Unicode
// scalar values), the trim of Unicode white space, ASCII case.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace savrun::base {

bool is_valid_utf8(std::string_view text);

// Number of characters; none when the text is not valid UTF-8.
std::optional<std::size_t> utf8_char_count(std::string_view text);

// Cuts valid UTF-8 text into pieces of `chars_per_piece` characters; the last
// piece may be shorter. The empty text gives no piece.
std::vector<std::string_view> split_utf8_by_chars(std::string_view text, std::size_t chars_per_piece);

// The Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);

// Removes Unicode white space (the White_Space property) at both ends.
std::string_view trim_unicode_whitespace(std::string_view text);

// Letters a-z turned into A-Z; every other byte unchanged.
std::string ascii_upper(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace savrun::base

// ---- Unicode letters and digits --------------------------------------------
// The classes of the C library's built-in C.UTF-8 locale: letters are the
// Alphabetic property (combining vowel signs and letter numerals included),
// digits every decimal digit (Nd) of any script.
namespace savrun::base {

bool is_unicode_letter_or_digit(char32_t c);

}  // namespace savrun::base
