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

std::size_t first_json_escape(std::string_view text, std::size_t from) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    // A byte of the word is zero, or below 0x20 (exact for "any byte").
    const auto has_zero = [](std::uint64_t word) { return (word - kOnes) & ~word & kHighs; };
    std::size_t pos = from;
    while (pos + 8 <= text.size()) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + pos, 8);
        const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
        if (below_space | has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\'))) break;
        pos += 8;
    }
    for (; pos < text.size(); ++pos) {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c < 0x20 || c == '"' || c == '\\') return pos;
    }
    return text.size();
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

std::string_view first_utf8_chars(std::string_view text, std::size_t chars) {
    std::size_t pos = 0;
    for (std::size_t taken = 0; taken < chars && pos < text.size(); ++taken) utf8_next(text, pos);
    return text.substr(0, pos);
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

std::optional<std::string_view> last_line(std::string_view text) {
    if (text.empty()) return std::nullopt;
    if (text.ends_with('\n')) text.remove_suffix(1);
    const auto start = text.rfind('\n');
    auto line = start == std::string_view::npos ? text : text.substr(start + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    std::size_t begin = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        auto c = utf8_next(text, pos);
        if (!c || !is_unicode_whitespace(*c)) break;
        begin = pos;
    }
    // ASCII white space at the end goes byte by byte; a last byte then
    // ASCII and not white space ends the text's last character that is not
    // white space, whatever comes before it.
    std::size_t stop = text.size();
    while (stop > begin && static_cast<unsigned char>(text[stop - 1]) < 0x80 &&
           is_unicode_whitespace(static_cast<unsigned char>(text[stop - 1])))
        --stop;
    if (stop == begin) return text.substr(begin, 0);
    if (static_cast<unsigned char>(text[stop - 1]) < 0x80) return text.substr(begin, stop - begin);
    // The end of the last character that is not white space.
    std::size_t end = begin;
    for (std::size_t pos = begin; pos < stop;) {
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

namespace {

// The part of Unicode's Case_Ignorable that the final-sigma rule meets in
// words: combining marks, modifier letters and the signs written inside
// words (apostrophes, full stop, colon, middle dot, soft hyphen, zero-width
// joiners).
bool is_case_ignorable(char32_t c) {
    switch (c) {
        case 0x27: case 0x2E: case 0x3A: case 0x5E: case 0x60: case 0xA8: case 0xAD: case 0xAF: case 0xB4:
        case 0xB7: case 0xB8: case 0x374: case 0x375: case 0x37A: case 0x384: case 0x385: case 0x387:
        case 0x2018: case 0x2019: case 0x2024: case 0x2027:
            return true;
        default:
            break;
    }
    return (c >= 0x2B0 && c <= 0x36F) || (c >= 0x483 && c <= 0x489) || (c >= 0x591 && c <= 0x5BD) ||
           (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x20D0 && c <= 0x20F0) || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F);
}

// A letter with a case (one that has an upper or lower form).
bool is_cased(char32_t c, locale_t utf8) {
    const auto w = static_cast<wint_t>(c);
    return towlower_l(w, utf8) != w || towupper_l(w, utf8) != w;
}

constexpr char32_t kCapitalSigma = 0x3A3;

// Σ ends a word when a cased letter comes before it and none after it,
// case-ignorable characters skipped both ways.
bool ends_word(const std::vector<std::optional<char32_t>>& chars, std::size_t at, locale_t utf8) {
    bool before = false;
    for (std::size_t i = at; i-- > 0;) {
        if (chars[i] && is_case_ignorable(*chars[i])) continue;
        before = chars[i] && is_cased(*chars[i], utf8);
        break;
    }
    if (!before) return false;
    for (std::size_t i = at + 1; i < chars.size(); ++i) {
        if (chars[i] && is_case_ignorable(*chars[i])) continue;
        return !(chars[i] && is_cased(*chars[i], utf8));
    }
    return true;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
    const locale_t utf8 = utf8_locale();
    if (!utf8) return ascii_lower(text);
    std::string out;
    out.reserve(text.size());
    // The final-sigma rule needs the characters around each Σ.
    std::vector<std::optional<char32_t>> chars;
    const bool sigma = text.find("\xCE\xA3") != std::string_view::npos;
    if (sigma)
        for (std::size_t pos = 0; pos < text.size();) chars.push_back(utf8_next(text, pos));
    std::size_t index = 0;
    for (std::size_t pos = 0; pos < text.size(); ++index) {
        const std::size_t start = pos;
        auto c = utf8_next(text, pos);
        if (!c) {
            out.append(text.substr(start, pos - start));
        } else if (*c < 0x80) {
            out.push_back(ascii_lower(static_cast<char>(*c)));
        } else if (*c == 0x130) {
            out.append("i\u0307");  // İ: the one letter whose full lower form is two characters
        } else if (*c == kCapitalSigma && sigma && ends_word(chars, index, utf8)) {
            append_utf8(out, 0x3C2);
        } else {
            append_utf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(*c), utf8)));
        }
    }
    return out;
}

bool is_unicode_letter_or_digit(char32_t c) {
    const locale_t utf8 = utf8_locale();
    if (!utf8) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return iswalnum_l(static_cast<wint_t>(c), utf8) != 0;
}

}  // namespace savrun::base
