// UTF-8 reading shared by the text checks: code points, invalid sequences
// and lengths as other encodings count them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace savrun::base {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

// Reads the code point at text[pos] and advances pos past it. An invalid
// sequence yields none and advances over its maximal well-formed prefix (at
// least one byte), the unit that one U+FFFD replaces.
std::optional<char32_t> utf8_next(std::string_view text, std::size_t& pos);

// The text with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

void append_utf8(std::string& out, char32_t cp);

// Why the text is not UTF-8 ("secuencia UTF-8 inválida en el byte N", N
// counted from 0); none when it is.
std::optional<std::string> utf8_error(std::string_view text);

// The number of UTF-16 code units of the text; none when it is not UTF-8.
std::optional<std::size_t> utf16_length(std::string_view text);

}  // namespace savrun::base
