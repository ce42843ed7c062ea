#include "base/text.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <cstring>

#include "base/utf8.h"

namespace savrun::base {

namespace {

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The C library's UTF-8 locale, which carries the Unicode character classes
// and case tables; it is built into glibc, so it is always there. Made once,
// never freed; null only on a C library without it.
locale_t utf8_locale() {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    return utf8;
}

}  // namespace

std::vector<std::string_view> split_utf8_by_utf16_units(std::string_view text, std::size_t max_units) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t units = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t at = pos;
        auto c = utf8_next(text, pos);
        const std::size_t width = c && *c >= 0x10000 ? 2 : 1;
        if (units + width > max_units) {
            pieces.push_back(text.substr(start, at - start));
            start = at;
            units = 0;
        }
        units += width;
    }
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

bool is_unicode_whitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        // Runs of ASCII, eight bytes at a time where they can.
        while (pos + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + pos, 8);
            if (word & 0x8080808080808080ULL) break;
            pos += 8;
        }
        while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80) ++pos;
        if (pos < text.size() && !utf8_next(text, pos)) return false;
    }
    return true;
}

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

std::vector<std::string_view> trimmed_nonblank_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = trim_unicode_whitespace(text.substr(0, end));
        if (!line.empty()) lines.push_back(line);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    std::size_t begin = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        auto c = utf8_next(text, pos);
        if (!c || !is_unicode_whitespace(*c)) break;
        begin = pos;
    }
    // A last byte that is ASCII and not white space ends the text's last
    // character that is not white space, whatever comes before it.
    if (begin < text.size()) {
        const auto last = static_cast<unsigned char>(text.back());
        if (last < 0x80 && !is_unicode_whitespace(last)) return text.substr(begin);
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

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = ascii_lower(c);
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}

std::string unicode_lower(std::string_view text) {
    const locale_t utf8 = utf8_locale();
    if (!utf8) return ascii_lower(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        auto c = utf8_next(text, pos);
        if (!c) {
            out.append(text.substr(start, pos - start));
            continue;
        }
        append_utf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(*c), utf8)));
    }
    return out;
}

bool is_unicode_letter_or_digit(char32_t c) {
    const locale_t utf8 = utf8_locale();
    if (!utf8) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return iswalnum_l(static_cast<wint_t>(c), utf8) != 0;
}

}  // namespace savrun::base
