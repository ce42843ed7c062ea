#include "base/text.h"

#include "base/utf8.h"

namespace savrun::base {

bool is_unicode_whitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

namespace {

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool is_valid_utf8(std::string_view text) { return utf8_char_count(text).has_value(); }

std::optional<std::size_t> utf8_char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count)
        if (!utf8_next(text, pos)) return std::nullopt;
    return count;
}

std::vector<std::string_view> split_utf8_by_chars(std::string_view text, std::size_t chars_per_piece) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t chars = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        utf8_next(text, pos);  // moves pos past one character; the text is valid
        if (++chars == chars_per_piece) {
            pieces.push_back(text.substr(start, pos - start));
            start = pos;
            chars = 0;
        }
    }
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    std::size_t begin = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        auto c = utf8_next(text, pos);
        if (!c || !is_unicode_whitespace(*c)) break;
        begin = pos;
    }
    // The end of the last character that is not white space.
    std::size_t end = begin;
    for (std::size_t pos = begin; pos < text.size();) {
        auto c = utf8_next(text, pos);
        if (!c || !is_unicode_whitespace(*c)) end = pos;
    }
    return text.substr(begin, end - begin);
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = ascii_upper(c);
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}

}  // namespace savrun::base

// ---- Unicode letters and digits --------------------------------------------

#include <locale.h>
#include <wctype.h>

namespace savrun::base {

bool is_unicode_letter_or_digit(char32_t c) {
    // Built into glibc, so always there; made once, never freed.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (!utf8) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return iswalnum_l(static_cast<wint_t>(c), utf8) != 0;
}

}  // namespace savrun::base
