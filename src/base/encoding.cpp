/*
 * Converts bytes to and from text forms: hex, two base64 alphabets and URL percent escapes, plus a
 * query lookup and a small HTTP reply built on the same plain string handling. Encoders cannot
 * fail; the base64 decoder refuses a bad input whole, while the percent decoder copies what it
 * cannot decode. Query values pass through three steps in a fixed order: plus signs, escapes, then
 * the UTF-8 repair. No function keeps state between calls.
 */
#include "base/encoding.h"

#include "base/utf8.h"

namespace savrun::base {

// The -1 lies outside 0 to 15, so percent_decode can test both digits with one sign check before
// combining them.
int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

namespace {

// Takes an unsigned char so that bytes from 0x80 up compare as large values and fall outside each
// range, whatever the sign of plain char.
bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// "+" means a space and is replaced before the escapes are decoded, so "%2B"
// still gives a plus sign.
std::string decode_query_value(std::string_view raw) {
    // A copy is needed because the view cannot be edited. "a%2Bb+c" becomes "a%2Bb c" here and
    // "a+b c" after decoding; the other order would turn the escaped plus into a space too.
    std::string spaced(raw);
    for (auto& c : spaced)
        if (c == '+') c = ' ';
    // Escapes such as "%FF" can produce bytes that are not UTF-8, so the repair has to follow the
    // decoding; before it, the escapes are still plain ASCII.
    return utf8_lossy(percent_decode(spaced));
}

}  // namespace

// Strips the padding, then gathers six bits per character and emits three bytes for every four
// characters. Empty text decodes to an empty string, which differs from the nullopt of a refused
// input.
std::optional<std::string> base64_decode(std::string_view text, Base64Padding padding) {
    const bool canonical = padding == Base64Padding::canonical;
    if (canonical && text.size() % 4 != 0) return std::nullopt;
    std::size_t pads = 0;
    // Canonical mode strips at most two signs, so a third one stays in the text and is refused by
    // the loop below as a foreign byte.
    while (!text.empty() && text.back() == '=' && (!canonical || pads < 2)) {
        text.remove_suffix(1);
        ++pads;
    }
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z') value = c - 'A';
        else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
        else if (c >= '0' && c <= '9') value = c - '0' + 52;
        else if (c == '+') value = 62;
        else if (c == '/') value = 63;
        else return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            out.push_back(static_cast<char>((bits >> 16) & 0xFF));
            out.push_back(static_cast<char>((bits >> 8) & 0xFF));
            out.push_back(static_cast<char>(bits & 0xFF));
            bits = 0;
            count = 0;
        }
    }
    // One leftover character carries six bits, too few for a byte, so both modes refuse it.
    if (count == 1) return std::nullopt;
    // Canonical: two "=" after two characters, one after three, and the
    // bits that encode no byte are zero.
    if (canonical && (pads != (count == 0 ? 0 : 4 - static_cast<std::size_t>(count)) ||
                      (count == 2 && (bits & 0xF) != 0) || (count == 3 && (bits & 0x3) != 0)))
        return std::nullopt;
    // Two characters hold 12 bits: eight of data and four spare. "QQ" gives 0x410, and shifting by
    // 4 leaves 0x41, "A". "QR" gives 0x411, which canonical mode has refused by now and optional
    // mode also reads as "A".
    if (count == 2) out.push_back(static_cast<char>((bits >> 4) & 0xFF));
    // Three characters hold 18 bits: two bytes and two spare bits, hence the shifts by 10 and 2.
    if (count == 3) {
        out.push_back(static_cast<char>((bits >> 10) & 0xFF));
        out.push_back(static_cast<char>((bits >> 2) & 0xFF));
    }
    return out;
}

std::string base64url(std::span<const std::uint8_t> bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // The exact output length, four thirds rounded up: 1 byte needs 2 characters, 2 need 3, and 3
    // need 4.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        for (int shift : {18, 12, 6, 0}) out.push_back(kAlphabet[(n >> shift) & 0x3F]);
    }
    // The missing low bytes count as zero, and the characters made up wholly of them are left out.
    // The single byte 0xFF gives the indexes 63 and 48, so "_w".
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        std::uint32_t n = bytes[i] << 16;
        if (rest == 2) n |= bytes[i + 1] << 8;
        out.push_back(kAlphabet[(n >> 18) & 0x3F]);
        out.push_back(kAlphabet[(n >> 12) & 0x3F]);
        if (rest == 2) out.push_back(kAlphabet[(n >> 6) & 0x3F]);
    }
    return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

std::string to_hex(std::string_view bytes) {
    return to_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string base64_encode(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Goes through unsigned char first: where char is signed, a byte such as 0xFF would otherwise
    // widen to all ones and overwrite its neighbours in the group.
    const auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(group >> shift) & 0x3F]);
    }
    // Fills the last group to four characters. "M" (0x4D) gives the indexes 19 and 16, then two
    // pads: "TQ==".
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        const std::uint32_t group = (at(i) << 16) | (rest == 2 ? at(i + 1) << 8 : 0);
        out.push_back(kAlphabet[(group >> 18) & 0x3F]);
        out.push_back(kAlphabet[(group >> 12) & 0x3F]);
        out.push_back(rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=');
        out.push_back('=');
    }
    return out;
}

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes: the bytes C3 A9
// give "%C3%A9".
std::string percent_encode(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kDigits[c >> 4]);
            out.push_back(kDigits[c & 0x0F]);
        }
    }
    return out;
}

// Makes a single pass and does not look at its own output again, so "%2541" yields "%41" and not
// "A".
std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text before they are read; a "%4" at the end fails this
        // test and is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_digit_value(text[i + 1]);
            const int lo = hex_digit_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        bytes.push_back(text[i]);
    }
    return bytes;
}

// Keys are compared undecoded, and a piece without "=" is skipped. The first "=" splits the piece,
// so the value may contain more of them; "code=" gives an empty string, not nullopt.
std::optional<std::string> query_param(std::string_view query, std::string_view name) {
    std::size_t start = 0;
    while (true) {
        const std::size_t end = query.find('&', start);
        const std::string_view piece = query.substr(start, end == std::string_view::npos ? end : end - start);
        if (const std::size_t eq = piece.find('='); eq != std::string_view::npos && piece.substr(0, eq) == name)
            return decode_query_value(piece.substr(eq + 1));
        // Tested after the match, so that the last piece is examined too. Past this point "&" was
        // found, so start is at most the query's size and substr stays in range.
        if (end == std::string_view::npos) return std::nullopt;
        start = end + 1;
    }
}

// Content-Length counts the body's bytes, not its characters. A failure midway leaves the parts
// already written on the connection.
std::expected<void, std::error_code> write_html_response(ByteWriter& connection, std::string_view body) {
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    for (std::string_view part : {std::string_view("HTTP/1.1 200 OK\r\n"),
                                  std::string_view("Content-Type: text/html; charset=utf-8\r\n"),
                                  std::string_view(length), std::string_view("Connection: close\r\n"),
                                  std::string_view("\r\n"), body}) {
        if (part.empty()) continue;
        if (auto written = connection.write_all(part); !written) return written;
    }
    return {};
}

}  // namespace savrun::base
