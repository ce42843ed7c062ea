#include "agents/assistant_text_line.h"

#include <cstdint>
#include <utility>

#include "base/text.h"

namespace savrun::agents {

namespace {

// Deeper lines are left to the full reader, whose own bound is higher.
constexpr std::size_t kMaxDepth = 64;
// Longer integers may not fit the full reader's numbers: left to it.
constexpr std::size_t kMaxIntegerDigits = 18;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace

// After an opening bracket: items separated by commas, up to `close`.
template <class Item>
bool AssistantTextLine::items(char close, bool empty_allowed, const Item& item) {
    ++at_;
    blanks();
    if (at_ < text_.size() && text_[at_] == close) {
        ++at_;
        return empty_allowed;
    }
    for (;;) {
        if (!item()) return false;
        blanks();
        if (at_ >= text_.size()) return false;
        const char next = text_[at_++];
        if (next == close) return true;
        if (next != ',') return false;
        blanks();
    }
}

bool AssistantTextLine::read(std::string_view line) {
    text_ = line;
    at_ = 0;
    decoded_.clear();
    pieces_.clear();
    texts_.clear();
    session_piece_.reset();
    session_id_.reset();
    content_seen_ = false;

    bool type_seen = false;
    bool message_seen = false;
    bool session_seen = false;
    const auto member = [&] {
        std::string_view name;
        if (!key(name)) return false;
        if (name == "type") {
            std::string_view type;
            return !std::exchange(type_seen, true) && plain(type) && type == "assistant";
        }
        if (name == "message") return !std::exchange(message_seen, true) && message();
        if (name == "session_id") {
            if (std::exchange(session_seen, true)) return false;
            return at_ < text_.size() && text_[at_] == '"' ? string(&session_piece_) : value(1);
        }
        return value(1);
    };
    blanks();
    if (at_ >= text_.size() || text_[at_] != '{' || !items('}', false, member)) return false;
    blanks();
    if (at_ != text_.size() || !type_seen || !content_seen_) return false;
    // Views are made once every decoded text is in place.
    for (const auto& piece : pieces_) texts_.push_back(view(piece));
    if (session_piece_) session_id_ = view(*session_piece_);
    return true;
}

std::string_view AssistantTextLine::view(const Piece& piece) const {
    return piece.decoded ? std::string_view(decoded_).substr(piece.at, piece.size) : text_.substr(piece.at, piece.size);
}

void AssistantTextLine::blanks() {
    while (at_ < text_.size()) {
        const char c = text_[at_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
        ++at_;
    }
}

// A string without escapes (escapes are left to the full reader).
bool AssistantTextLine::plain(std::string_view& out) {
    if (at_ >= text_.size() || text_[at_] != '"') return false;
    const std::size_t start = ++at_;
    at_ = base::first_json_escape(text_, at_);
    if (at_ >= text_.size() || text_[at_] != '"') return false;
    out = text_.substr(start, at_ - start);
    ++at_;
    return true;
}

// A key and its colon.
bool AssistantTextLine::key(std::string_view& name) {
    if (!plain(name)) return false;
    return colon();
}

bool AssistantTextLine::colon() {
    blanks();
    if (at_ >= text_.size() || text_[at_] != ':') return false;
    ++at_;
    blanks();
    return true;
}

bool AssistantTextLine::string(std::optional<Piece>* into) {
    if (at_ >= text_.size() || text_[at_] != '"') return false;
    const std::size_t start = ++at_;
    at_ = base::first_json_escape(text_, at_);
    if (at_ >= text_.size() || static_cast<unsigned char>(text_[at_]) < 0x20) return false;
    if (text_[at_] == '"') {
        if (into) *into = Piece{false, start, at_ - start};
        ++at_;
        return true;
    }
    const std::size_t from = decoded_.size();
    decoded_.append(text_.substr(start, at_ - start));
    while (at_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[at_]);
        if (c == '"') {
            if (into) *into = Piece{true, from, decoded_.size() - from};
            ++at_;
            return true;
        }
        if (c < 0x20) return false;
        if (c != '\\') {
            decoded_ += static_cast<char>(c);
            ++at_;
            continue;
        }
        if (++at_ >= text_.size()) return false;
        switch (text_[at_++]) {
            case '"': decoded_ += '"'; break;
            case '\\': decoded_ += '\\'; break;
            case '/': decoded_ += '/'; break;
            case 'b': decoded_ += '\b'; break;
            case 'f': decoded_ += '\f'; break;
            case 'n': decoded_ += '\n'; break;
            case 'r': decoded_ += '\r'; break;
            case 't': decoded_ += '\t'; break;
            case 'u': {
                const auto hex4 = [&]() -> int {
                    if (at_ + 4 > text_.size()) return -1;
                    int code = 0;
                    for (int i = 0; i < 4; ++i) {
                        const int digit = hex_value(text_[at_ + i]);
                        if (digit < 0) return -1;
                        code = code * 16 + digit;
                    }
                    at_ += 4;
                    return code;
                };
                const int high = hex4();
                if (high < 0 || (high >= 0xDC00 && high <= 0xDFFF)) return false;
                std::uint32_t code = static_cast<std::uint32_t>(high);
                if (high >= 0xD800 && high <= 0xDBFF) {
                    if (at_ + 2 > text_.size() || text_[at_] != '\\' || text_[at_ + 1] != 'u') return false;
                    at_ += 2;
                    const int low = hex4();
                    if (low < 0xDC00 || low > 0xDFFF) return false;
                    code = 0x10000 + ((static_cast<std::uint32_t>(high) - 0xD800) << 10) +
                           (static_cast<std::uint32_t>(low) - 0xDC00);
                }
                append_utf8(decoded_, code);
                break;
            }
            default: return false;
        }
    }
    return false;
}

bool AssistantTextLine::number() {
    if (text_[at_] == '-') ++at_;
    if (at_ >= text_.size() || !is_digit(text_[at_])) return false;
    if (text_[at_] == '0') {
        ++at_;
    } else {
        const std::size_t start = at_;
        while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
        if (at_ - start > kMaxIntegerDigits) return false;
    }
    if (at_ < text_.size() && text_[at_] == '.') {
        ++at_;
        if (at_ >= text_.size() || !is_digit(text_[at_])) return false;
        while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
    }
    // Exponents may overflow the full reader's numbers: left to it.
    return at_ >= text_.size() || (text_[at_] != 'e' && text_[at_] != 'E');
}

bool AssistantTextLine::literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
}

bool AssistantTextLine::value(std::size_t depth) {
    if (at_ >= text_.size()) return false;
    switch (text_[at_]) {
        case '{': return object(depth + 1);
        case '[': return array(depth + 1);
        case '"': return string(nullptr);
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        default: return (text_[at_] == '-' || is_digit(text_[at_])) && number();
    }
}

bool AssistantTextLine::object(std::size_t depth) {
    return depth <= kMaxDepth && items('}', true, [&] { return string(nullptr) && colon() && value(depth); });
}

bool AssistantTextLine::array(std::size_t depth) {
    return depth <= kMaxDepth && items(']', true, [&] { return value(depth); });
}

// The message: an object whose "content" is read, the rest checked and passed over.
bool AssistantTextLine::message() {
    if (at_ >= text_.size() || text_[at_] != '{') return false;
    return items('}', false, [&] {
        std::string_view name;
        if (!key(name)) return false;
        if (name == "content") return !std::exchange(content_seen_, true) && content();
        return value(2);
    });
}

bool AssistantTextLine::content() {
    if (at_ >= text_.size() || text_[at_] != '[') return false;
    return items(']', true, [&] { return element(); });
}

// One content block: a text block, or the line is left to the full reader.
bool AssistantTextLine::element() {
    if (at_ >= text_.size() || text_[at_] != '{') return false;
    bool type_seen = false;
    bool text_seen = false;
    std::optional<Piece> text;
    const bool read = items('}', false, [&] {
        std::string_view name;
        if (!key(name)) return false;
        if (name == "type") {
            std::string_view type;
            return !std::exchange(type_seen, true) && plain(type) && type == "text";
        }
        if (name == "text") return !std::exchange(text_seen, true) && string(&text);
        return value(4);
    });
    if (!read || !type_seen || !text) return false;
    pieces_.push_back(*text);
    return true;
}

}  // namespace savrun::agents
