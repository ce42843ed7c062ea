#include <gtest/gtest.h>

#include "base/text.h"

namespace savrun::base {
namespace {

TEST(Text, CountsCharacters) {
    EXPECT_EQ(utf8_char_count("añ€😀"), 4u);
    for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"}) {
        EXPECT_FALSE(utf8_char_count(bad)) << bad;
        EXPECT_FALSE(is_valid_utf8(bad));
    }
}

TEST(Text, SplitsByCharacters) {
    auto pieces = split_utf8_by_chars("ñaño", 3);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0], "ñañ");
    EXPECT_EQ(pieces[1], "o");
    EXPECT_TRUE(split_utf8_by_chars("", 3).empty());
    EXPECT_EQ(split_utf8_by_chars("abc", 3).size(), 1u);
}

TEST(Text, TrimsUnicodeWhiteSpace) {
    EXPECT_EQ(trim_unicode_whitespace(" \t\u00A0key\u3000\r\n"), "key");
    EXPECT_EQ(trim_unicode_whitespace("a b"), "a b");
    EXPECT_EQ(trim_unicode_whitespace("\u2003"), "");
    EXPECT_EQ(trim_unicode_whitespace("ñ"), "ñ");
    EXPECT_EQ(trim_unicode_whitespace(" x \xFF "), "x \xFF") << "an invalid byte is not white space";
}

}  // namespace
}  // namespace savrun::base
