#include "core/text.h"

#include <cstdint>

namespace savrun::core {

namespace {

// Decodes one character at `pos`; answers its length in bytes, 0 when the
// bytes there are not well-formed UTF-8.
std::size_t decode_one(std::string_view text, std::size_t pos, char32_t& out) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    const std::size_t left = text.size() - pos;
    auto cont = [&](std::size_t i) {
        return static_cast<unsigned char>(text[pos + i]) & 0xC0u;
    };
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (left < 2 || cont(1) != 0x80) return 0;
        out = (char32_t(b0 & 0x1F) << 6) | (static_cast<unsigned char>(text[pos + 1]) & 0x3F);
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (left < 3 || cont(1) != 0x80 || cont(2) != 0x80) return 0;
        const auto b1 = static_cast<unsigned char>(text[pos + 1]);
        if (b0 == 0xE0 && b1 < 0xA0) return 0;   // overlong
        if (b0 == 0xED && b1 >= 0xA0) return 0;  // surrogates
        out = (char32_t(b0 & 0x0F) << 12) | (char32_t(b1 & 0x3F) << 6) |
              (static_cast<unsigned char>(text[pos + 2]) & 0x3F);
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (left < 4 || cont(1) != 0x80 || cont(2) != 0x80 || cont(3) != 0x80) return 0;
        const auto b1 = static_cast<unsigned char>(text[pos + 1]);
        if (b0 == 0xF0 && b1 < 0x90) return 0;  // overlong
        if (b0 == 0xF4 && b1 >= 0x90) return 0;  // beyond U+10FFFF
        out = (char32_t(b0 & 0x07) << 18) | (char32_t(b1 & 0x3F) << 12) |
              (char32_t(static_cast<unsigned char>(text[pos + 2]) & 0x3F) << 6) |
              (static_cast<unsigned char>(text[pos + 3]) & 0x3F);
        return 4;
    }
    return 0;
}

bool is_unicode_whitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view text) { return utf8_char_count(text).has_value(); }

std::optional<std::size_t> utf8_char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) {
        char32_t c;
        const auto len = decode_one(text, pos, c);
        if (len == 0) return std::nullopt;
        pos += len;
    }
    return count;
}

std::optional<std::size_t> utf16_unit_count(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t c;
        const auto len = decode_one(text, pos, c);
        if (len == 0) return std::nullopt;
        units += c >= 0x10000 ? 2 : 1;
        pos += len;
    }
    return units;
}

std::vector<std::string_view> split_utf8_by_chars(std::string_view text, std::size_t chars_per_piece) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t chars = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t c;
        auto len = decode_one(text, pos, c);
        if (len == 0) len = 1;  // callers pass valid text; never loop forever
        pos += len;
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
    // Front: decode forward.
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t c;
        const auto len = decode_one(text, begin, c);
        if (len == 0 || !is_unicode_whitespace(c)) break;
        begin += len;
    }
    // Back: step to the start of the last character and test it.
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0u) == 0x80) --start;
        char32_t c;
        const auto len = decode_one(text, start, c);
        if (len == 0 || start + len != end || !is_unicode_whitespace(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

}  // namespace savrun::core
