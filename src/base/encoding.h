// Small byte and text encodings shared by several subsystems, so that the
// same bytes come out everywhere: hex, URL percent-encoding, the
// query of a loopback redirect and the page written back to the browser.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace savrun::base {

// The value of one hexadecimal digit (either case); -1 for any other byte.
int hex_digit_value(char c);

// Two lower-case hexadecimal digits per byte, high half first.
std::string to_hex(std::span<const std::uint8_t> bytes);
std::string to_hex(std::string_view bytes);

// RFC 4648 section 5 (alphabet A-Z, a-z, 0-9, "-", "_") without "=" padding.
std::string base64url(std::span<const std::uint8_t> bytes);

// RFC 4648 section 4 (alphabet A-Z, a-z, 0-9, "+", "/") with "=" padding.
std::string base64_encode(std::string_view bytes);

enum class Base64Padding {
    optional,   // any "=" at the end dropped, bits left over ignored
    canonical,  // "=" exactly where the length needs it, unused bits zero
};
// RFC 4648 section 4 (alphabet A-Z, a-z, 0-9, "+", "/"), "=" padding as
// asked; none for any other byte, blanks included.
std::optional<std::string> base64_decode(std::string_view text, Base64Padding padding = Base64Padding::optional);

// RFC 3986 unreserved bytes are copied, every other byte becomes "%XX"
// (upper case); a space is "%20", never "+".
std::string percent_encode(std::string_view text);

// Decodes "%XX" escapes (either case) into their bytes; a "%" without two
// hex digits after it stays as it is, and "+" stays a plus sign (URL paths).
std::string percent_decode(std::string_view text);

// The decoded value of the first "name=value" piece of a query (the text
// after "?") whose key equals name exactly; none when no piece matches.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

// The accepted loopback connection the reply goes to.
class ByteWriter {
public:
    virtual ~ByteWriter() = default;
    // Writes all bytes, or fails with the connection's error.
    virtual std::expected<void, std::error_code> write_all(std::string_view bytes) = 0;
};

// Writes a complete "200 OK" HTML reply that closes the connection; the first
// failing write ends it with that write's error.
std::expected<void, std::error_code> write_html_response(ByteWriter& connection, std::string_view body);

}  // namespace savrun::base
