// Unicode white space in UTF-8 text, as the address and key checks need it.
#pragma once

#include <string_view>

namespace savrun::account {

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// The text without leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view text);

}  // namespace savrun::account
