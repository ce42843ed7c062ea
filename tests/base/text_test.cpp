#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/text.h"
#include "base/utf8.h"

namespace savrun::base {
namespace {

TEST(Text, CountsCharacters) {
    EXPECT_EQ(utf8_char_count("añ€😀"), 4u);
    for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"}) {
        EXPECT_FALSE(utf8_char_count(bad)) << bad;
        EXPECT_FALSE(is_valid_utf8(bad));
    }
}

// Every byte value at every place of a word and across two words, among
// ASCII and among UTF-8 bytes, found where a byte-by-byte scan finds it.
TEST(Text, FirstJsonEscapeIsTheFirstByteAJsonStringMustEscape) {
    const auto plain_scan = [](std::string_view text, std::size_t from) {
        for (std::size_t i = from; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c < 0x20 || c == '"' || c == '\\') return i;
        }
        return text.size();
    };
    for (const std::string filler : {std::string(19, 'a'), std::string("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3"),
                                     std::string(19, '\x7F'), std::string(19, '!')}) {
        for (int byte = 0; byte < 256; ++byte) {
            for (std::size_t at = 0; at < filler.size(); ++at) {
                std::string text = filler;
                text[at] = static_cast<char>(byte);
                for (std::size_t from : {std::size_t{0}, std::size_t{3}, at, at + 1})
                    ASSERT_EQ(first_json_escape(text, from), plain_scan(text, std::min(from, text.size())))
                        << "byte " << byte << " at " << at << " from " << from;
            }
        }
    }
    struct Case {
        std::string_view text;
        std::size_t from;
        std::size_t found;
    } cases[] = {
        {"", 0, 0},
        {"sin escapes, más de ocho bytes", 0, 31},
        {"0123456789\"x", 0, 10},
        {"0123456789\\x", 0, 10},
        {"\"0123456789\"", 1, 11},
        {"tab\there", 0, 3},
        {"abc", 3, 3},
    };
    for (const auto& c : cases) EXPECT_EQ(first_json_escape(c.text, c.from), c.found) << c.text;
}

TEST(Text, SplitsByCharacters) {
    auto pieces = split_utf8_by_chars("ñaño", 3);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0], "ñañ");
    EXPECT_EQ(pieces[1], "o");
    EXPECT_TRUE(split_utf8_by_chars("", 3).empty());
    EXPECT_EQ(split_utf8_by_chars("abc", 3).size(), 1u);
}

TEST(Text, TakesTheFirstCharacters) {
    EXPECT_EQ(first_utf8_chars("ñaño", 3), "ñañ");
    EXPECT_EQ(first_utf8_chars("ñaño", 9), "ñaño");
    EXPECT_EQ(first_utf8_chars("ñaño", 0), "");
    EXPECT_EQ(first_utf8_chars("", 3), "");
}

TEST(Text, SplitsByUtf16UnitsNeverInsideACharacter) {
    const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
    for (std::size_t size : {999u, 1000u, 1001u, 2999u}) {
        const std::string text = std::string(size, 'x') + emoji + emoji;
        auto pieces = split_utf8_by_utf16_units(text, 1000);
        std::string joined;
        for (const auto& piece : pieces) {
            EXPECT_LE(utf16_length(piece).value(), 1000u) << size;
            EXPECT_TRUE(is_valid_utf8(piece)) << "broken character in a piece of " << size;
            joined += piece;
        }
        EXPECT_EQ(joined, text);
    }
    EXPECT_EQ(split_utf8_by_utf16_units("abc", 1000).size(), 1u);
    EXPECT_TRUE(split_utf8_by_utf16_units("", 1000).empty());
}

TEST(Text, TrimsUnicodeWhiteSpace) {
    EXPECT_EQ(trim_unicode_whitespace(" \t\u00A0key\u3000\r\n"), "key");
    EXPECT_EQ(trim_unicode_whitespace("a b"), "a b");
    EXPECT_EQ(trim_unicode_whitespace("\u2003"), "");
    EXPECT_EQ(trim_unicode_whitespace("ñ"), "ñ");
    EXPECT_EQ(trim_unicode_whitespace(" x \xFF "), "x \xFF") << "an invalid byte is not white space";
}

TEST(Text, WhiteSpaceIsTheUnicodeProperty) {
    for (char32_t c : {U'\t', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000', U'\u200A', U'\u2028',
                       U'\u202F', U'\u205F', U'\u3000'})
        EXPECT_TRUE(is_unicode_whitespace(c)) << static_cast<std::uint32_t>(c);
    for (char32_t c : {U'a', U'\u200B', U'\u180E', U'\uFEFF', U'\u0000'})
        EXPECT_FALSE(is_unicode_whitespace(c)) << static_cast<std::uint32_t>(c);
}

TEST(Text, LastLine) {
    const struct {
        std::string_view text;
        std::optional<std::string_view> line;
    } cases[] = {
        {"", std::nullopt},
        {"aviso\nTraceback\nValueError: x\n", "ValueError: x"},
        {"uno\r\ndos\r\n", "dos"},
        {"uno\n\n", ""},
        {"\n", ""},
        {"sin fin", "sin fin"},
    };
    for (const auto& c : cases) EXPECT_EQ(last_line(c.text), c.line) << c.text;
}

TEST(Text, LowerCase) {
    EXPECT_EQ(ascii_lower("AbÇ-Z"), "abÇ-z");
    EXPECT_EQ(unicode_lower("ÁLVARO@Ñandú.MX"), "álvaro@ñandú.mx");
    // Σ ends a word only after a cased letter and before none, marks and
    // apostrophes looked through.
    EXPECT_EQ(unicode_lower("ΣΑΣ"), "σας");
    EXPECT_EQ(unicode_lower("ΟΔΟΣ ΣΑ"), "οδος σα");
    EXPECT_EQ(unicode_lower("ΑΣ\u0301'"), "ας\u0301'");
    EXPECT_EQ(unicode_lower("Σ"), "σ");
    EXPECT_EQ(unicode_lower("ΑΣ\xFF"), "ας\xFF") << "an invalid byte has no case";
    EXPECT_EQ(unicode_lower("İSTANBUL"), "i\u0307stanbul");
    EXPECT_EQ(unicode_lower("A\xFF" "B"), "a\xFF" "b") << "invalid UTF-8 is kept";
}

}  // namespace
}  // namespace savrun::base
