#include "base/utf8.h"

#include <gtest/gtest.h>

namespace savrun::base {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpartOnce) {
    struct Case {
        std::string_view in, out;
    };
    const std::string_view R = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"ñandú", "ñandú"},
        {"\xFF", R},
        {"\xC3", R},
        {"a\xE2\x82z", "a\xEF\xBF\xBDz"},        // truncated 3-byte sequence: one replacement
        {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong: every byte
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << ::testing::PrintToString(c.in);
}

TEST(Utf16Length, CountsSurrogatePairsAsTwo) {
    EXPECT_EQ(utf16_length("abc"), 3u);
    EXPECT_EQ(utf16_length("ñ"), 1u);
    EXPECT_EQ(utf16_length("\xF0\x9F\x98\x80"), 2u);
    EXPECT_EQ(utf16_length("a\xFF"), std::nullopt);
}

}  // namespace
}  // namespace savrun::base
