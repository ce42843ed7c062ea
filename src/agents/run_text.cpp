#include "agents/run_text.h"

#include <locale.h>
#include <wctype.h>

#include "base/text.h"
#include "base/utf8.h"

namespace savrun::agents {

std::string strip_ansi(std::string_view text) {
    // ESC, "[" and ASCII letters are single bytes that never occur inside a
    // multi-byte character, so bytes can be walked directly.
    constexpr char kEsc = '\x1b';
    const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != kEsc) {
            out += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '[') {
            std::size_t j = i + 2;
            while (j < text.size() && !is_letter(text[j])) ++j;
            i = j;  // the letter, or the end
        }
    }
    return out;
}

std::string lower_case(std::string_view text) {
    // The C library's UTF-8 locale carries the Unicode case tables and is
    // built into glibc. Made once, never freed.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (!utf8) return base::ascii_lower(text);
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

}  // namespace savrun::agents
