// Small text helpers of the account code: Unicode white space in UTF-8 text
// and letter case.
#pragma once

#include <string>
#include <string_view>

namespace savrun::account {

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// The text without leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view text);

// The text with every letter in its lower-case form (the simple one-to-one
// mappings of Unicode); invalid UTF-8 is kept as it is.
std::string unicode_lower(std::string_view text);

// The text with "A"-"Z" turned into "a"-"z"; other bytes unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace savrun::account
