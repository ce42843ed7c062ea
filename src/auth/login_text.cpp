#include "auth/login_text.h"

#include <algorithm>
#include <utility>

#include "base/text.h"
#include "base/utf8.h"

namespace savrun::auth {

namespace {

constexpr char32_t kEsc = 0x1B;
constexpr char32_t kBel = 0x07;

std::u32string decode_lossy(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) out.push_back(base::utf8_next(bytes, pos).value_or(base::kReplacementChar));
    return out;
}

bool ends_url(char32_t c) {
    return base::is_unicode_whitespace(c) || c == U'"' || c == U'\'' || c == U'<' || c == U'>';
}

bool is_code_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_code_side(std::string_view side) {
    return side.size() >= 4 && side.size() <= 6 && std::all_of(side.begin(), side.end(), is_code_char);
}

bool is_device_code(std::string_view word) {
    const auto dash = word.find('-');
    if (dash == std::string_view::npos) return false;
    return is_code_side(word.substr(0, dash)) && is_code_side(word.substr(dash + 1));
}

// Words split at Unicode white space, as byte ranges of the line.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t pos = 0, start = 0;
    bool in_word = false;
    while (pos < line.size()) {
        const auto here = pos;
        const auto c = base::utf8_next(line, pos).value_or(base::kReplacementChar);
        if (base::is_unicode_whitespace(c)) {
            if (in_word) words.push_back(line.substr(start, here - start));
            in_word = false;
        } else if (!in_word) {
            start = here;
            in_word = true;
        }
    }
    if (in_word) words.push_back(line.substr(start));
    return words;
}

}  // namespace

LoginOutputCutter::Cut LoginOutputCutter::feed(std::string_view bytes) {
    Cut cut;
    pending_.append(bytes);
    if (answer_queries_) {
        for (auto at = pending_.find(kCursorQuery); at != std::string::npos; at = pending_.find(kCursorQuery)) {
            pending_.erase(at, kCursorQuery.size());
            ++cut.cursor_queries;
        }
    }
    if (const auto last = pending_.find_last_of("\r\n"); last != std::string::npos) {
        cut.chunks.push_back(pending_.substr(0, last + 1));
        pending_.erase(0, last + 1);
    }
    if (pending_.empty()) return cut;
    const bool may_be_escape = pending_.find('\x1b') != std::string::npos;
    const bool may_be_address = pending_.size() >= 4 && pending_.find("http") != std::string::npos;
    if ((!may_be_escape && !may_be_address) || pending_.size() >= kLoginPendingCap) {
        cut.chunks.push_back(std::move(pending_));
        pending_.clear();
    }
    return cut;
}

std::optional<std::string> LoginOutputCutter::finish() {
    if (pending_.empty()) return std::nullopt;
    return std::exchange(pending_, {});
}

std::string strip_terminal_controls(std::string_view bytes) {
    const auto text = decode_lossy(bytes);
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t c = text[i];
        if (c == kEsc) {
            if (i + 1 >= text.size()) break;
            const char32_t kind = text[i + 1];
            if (kind == U'[') {
                std::size_t end = i + 2;
                while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7E)) ++end;
                if (end >= text.size()) break;
                if (text[end] == U'H' || text[end] == U'f') out.push_back('\n');
                i = end + 1;
            } else if (kind == U']') {
                std::size_t end = i + 2;
                while (end < text.size() && text[end] != kBel && text[end] != kEsc) ++end;
                if (end >= text.size()) break;
                i = text[end] == kBel ? end + 1 : end + 2;
            } else {
                i += 2;
            }
            continue;
        }
        ++i;
        if ((c < 0x20 && c != U'\n' && c != U'\r') || (c >= 0x7F && c <= 0x9F)) continue;
        base::append_utf8(out, c);
    }
    return out;
}

std::optional<std::string> find_sign_in_url(std::string_view line) {
    auto start = line.find("https://");
    if (start == std::string_view::npos) start = line.find("http://");
    if (start == std::string_view::npos) return std::nullopt;
    // "Error logging in: error sending request for url (https://…/usercode)":
    // the address a failure names is the one that failed, never a sign-in page.
    const auto before = base::ascii_lower(line.substr(0, start));
    for (std::string_view word : {"error", "failed", "failure"})
        if (before.find(word) != std::string::npos) return std::nullopt;
    std::size_t pos = start, end = line.size();
    while (pos < line.size()) {
        const auto here = pos;
        if (ends_url(base::utf8_next(line, pos).value_or(base::kReplacementChar))) {
            end = here;
            break;
        }
    }
    auto url = line.substr(start, end - start);
    while (!url.empty() && (url.back() == ')' || url.back() == ',' || url.back() == '.')) url.remove_suffix(1);
    return std::string(url);
}

std::optional<std::string> find_device_code(std::string_view line) {
    constexpr std::string_view kTrimmed = ",.():\"'";
    for (auto word : words_of(line)) {
        const auto first = word.find_first_not_of(kTrimmed);
        if (first == std::string_view::npos) continue;
        const auto last = word.find_last_not_of(kTrimmed);
        word = word.substr(first, last - first + 1);
        if (is_device_code(word)) return std::string(word);
    }
    return std::nullopt;
}

std::vector<LoginLineEvent> scan_login_chunk(std::string_view bytes) {
    std::vector<LoginLineEvent> events;
    const auto cleaned = strip_terminal_controls(bytes);
    std::string_view rest(cleaned);
    while (!rest.empty()) {
        const auto cut = rest.find_first_of("\r\n");
        const auto line = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        if (line.empty()) continue;
        if (auto url = find_sign_in_url(line)) events.push_back({kLoginUrlEvent, std::move(*url)});
        if (auto code = find_device_code(line)) events.push_back({kLoginCodeEvent, std::move(*code)});
        events.push_back({kLoginOutputEvent, std::string(line)});
    }
    return events;
}

}  // namespace savrun::auth
