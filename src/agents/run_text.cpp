#include "agents/run_text.h"

#include <locale.h>
#include <wctype.h>

#include <array>

#include "base/text.h"
#include "base/utf8.h"

namespace savrun::agents {

std::string truncate_ellipsis(std::string_view text, std::size_t n) {
    const auto trimmed = base::trim_unicode_whitespace(text);
    std::size_t pos = 0;
    for (std::size_t chars = 0; chars < n && pos < trimmed.size(); ++chars) (void)base::utf8_next(trimmed, pos);
    if (pos >= trimmed.size()) return std::string(trimmed);
    std::string out(base::trim_unicode_whitespace(trimmed.substr(0, pos)));
    out += "…";
    return out;
}

namespace {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

std::string shell_command_label(std::string_view command) {
    constexpr std::array<std::string_view, 3> kSwitches = {"-command ", "-c ", "/c "};
    const auto lc = ascii_lower(command);
    const bool shell = lc.find("powershell") != std::string::npos || lc.find("cmd.exe") != std::string::npos ||
                       lc.find("pwsh") != std::string::npos;
    std::string_view source = command;
    if (shell) {
        for (auto prefix : kSwitches) {
            if (auto at = lc.find(prefix); at != std::string::npos) {
                source = command.substr(at + prefix.size());
                break;
            }
        }
    }
    source = base::trim_unicode_whitespace(source);
    if (source.size() >= 2 && source.front() == '"' && source.back() == '"') source = source.substr(1, source.size() - 2);
    std::string label(source);
    replace_all(label, "\\\"", "\"");
    replace_all(label, "\n", " ⏎ ");
    return truncate_ellipsis(label, 300);
}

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

}  // namespace savrun::agents
