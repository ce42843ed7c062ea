#include <gtest/gtest.h>

#include "base/text.h"

namespace savrun::base {
namespace {

TEST(LetterOrDigit, UnicodeLettersAndDecimalDigits) {
    for (char32_t c : {U'a', U'Z', U'0', U'9', U'ñ', U'ж', U'中', U'\u0663' /* Arabic-Indic three */,
                       U'\u0966' /* Devanagari zero */, U'\u093F' /* a Devanagari vowel sign */})
        EXPECT_TRUE(is_unicode_letter_or_digit(c)) << static_cast<std::uint32_t>(c);
    for (char32_t c : {U'-', U'_', U'.', U' ', U'\u00A0', U'$', U':', U'\u00B2' /* superscript two */,
                       U'\u0301' /* combining acute */, U'\U0001F600'})
        EXPECT_FALSE(is_unicode_letter_or_digit(c)) << static_cast<std::uint32_t>(c);
}

}  // namespace
}  // namespace savrun::base
