// Small text helpers: counting and cutting UTF-8 by characters (Unicode
// scalar values), Unicode white space and its trim, letter case, letters
// and digits.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace savrun::base {

bool is_valid_utf8(std::string_view text);

// The place of the first byte at or after `from` that a JSON string cannot
// hold as it is ('"', '\\' or a control byte below 0x20), or the text's
// size: eight bytes at a time.
std::size_t first_json_escape(std::string_view text, std::size_t from = 0);

// Number of characters; none when the text is not valid UTF-8.
std::optional<std::size_t> utf8_char_count(std::string_view text);

// Cuts valid UTF-8 text into pieces of `chars_per_piece` characters; the last
// piece may be shorter. The empty text gives no piece.
std::vector<std::string_view> split_utf8_by_chars(std::string_view text, std::size_t chars_per_piece);
// The first `chars` characters of valid UTF-8 text (all of it when shorter).
std::string_view first_utf8_chars(std::string_view text, std::size_t chars);

// The Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);

// Cuts valid UTF-8 text into pieces of at most `max_units` UTF-16 code units,
// only between characters (an invalid sequence counts as one unit). The
// empty text gives no piece.
std::vector<std::string_view> split_utf8_by_utf16_units(std::string_view text, std::size_t max_units);

// Removes Unicode white space at both ends.
std::string_view trim_unicode_whitespace(std::string_view text);

// The lines of a program's output (split at "\n"), each trimmed of Unicode
// white space (a "\r" before the "\n" with it), the blank ones left out.
std::vector<std::string_view> trimmed_nonblank_lines(std::string_view text);
// The lines point into the text: a temporary would leave them dangling.
std::vector<std::string_view> trimmed_nonblank_lines(std::string&& text) = delete;

// The last line of a program's output: lines end at "\n" (a "\r" before
// it dropped) and a final "\n" starts no empty line. None for the empty
// text.
std::optional<std::string_view> last_line(std::string_view text);

// Letters a-z turned into A-Z; every other byte unchanged.
std::string ascii_upper(std::string_view text);
// Letters A-Z turned into a-z; every other byte unchanged.
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

// Every letter in its lower-case form: Unicode's full mapping (İ becomes
// "i" and a combining dot above) with the final-sigma rule (Σ at the end of
// a word becomes ς, elsewhere σ); invalid UTF-8 is kept as it is.
std::string unicode_lower(std::string_view text);

// The classes of the C library's built-in C.UTF-8 locale: letters are the
// Alphabetic property (combining vowel signs and letter numerals included),
// digits every decimal digit (Nd) of any script.
bool is_unicode_letter_or_digit(char32_t c);

}  // namespace savrun::base
