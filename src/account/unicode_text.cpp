#include "account/unicode_text.h"

#include <locale.h>
#include <wctype.h>

#include "base/utf8.h"

namespace savrun::account {

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t pos = start;
        auto c = base::utf8_next(text, pos);
        if (!c || !is_unicode_white_space(*c)) break;
        start = pos;
    }
    std::size_t end = start;
    for (std::size_t pos = start; pos < text.size();) {
        auto c = base::utf8_next(text, pos);
        if (!c || !is_unicode_white_space(*c)) end = pos;
    }
    return text.substr(start, end - start);
}

std::string unicode_lower(std::string_view text) {
    // The C library's UTF-8 locale carries the Unicode case tables; it is
    // built into glibc, so it is always there. Made once, never freed.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (!utf8) return ascii_lower(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        auto c = base::utf8_next(text, pos);
        if (!c) {
            out.append(text.substr(start, pos - start));
            continue;
        }
        base::append_utf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(*c), utf8)));
    }
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace savrun::account
