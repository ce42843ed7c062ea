#include "base/encoding.h"
#include "platform/sha256.h"
#include "support/error_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace savrun::base {
namespace {

TEST(ToHex, LowerCaseHighHalfFirst) {
    const std::vector<std::uint8_t> bytes{0x00, 0xFF, 0x0A, 0xB1};
    EXPECT_EQ(to_hex(bytes), "00ff0ab1");
    EXPECT_EQ(to_hex(std::string_view("\x00\xff", 2)), "00ff");
    EXPECT_EQ(to_hex(std::string_view()), "");
}

TEST(Base64Url, UnpaddedUrlSafeAlphabet) {
    auto enc = [](std::string_view text) { return base64url(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())); };
    // RFC 4648 test vectors, without their padding.
    EXPECT_EQ(enc(""), "");
    EXPECT_EQ(enc("f"), "Zg");
    EXPECT_EQ(enc("fo"), "Zm8");
    EXPECT_EQ(enc("foo"), "Zm9v");
    EXPECT_EQ(enc("foob"), "Zm9vYg");
    EXPECT_EQ(enc("fooba"), "Zm9vYmE");
    EXPECT_EQ(enc("foobar"), "Zm9vYmFy");
    // The two characters that differ from plain base64.
    EXPECT_EQ(enc("\xfb\xff"), "-_8");
    // The RFC 7636 example: the challenge of its verifier.
    const auto digest = platform::sha256_digest("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    EXPECT_EQ(base64url(digest), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(PercentEncode, KeepsOnlyUnreservedBytes) {
    EXPECT_EQ(percent_encode(" +/ñ"), "%20%2B%2F%C3%B1");
    EXPECT_EQ(percent_encode("Az09-._~"), "Az09-._~");
    EXPECT_EQ(percent_encode("a=b&c?d#%"), "a%3Db%26c%3Fd%23%25");
    EXPECT_EQ(percent_encode(std::string_view("\x00\x7f", 2)), "%00%7F");
    EXPECT_EQ(percent_encode(""), "");
}

TEST(PercentEncode, AFilterValueTravelsAsOneValue) {
    const struct {
        std::string_view raw, encoded;
    } cases[] = {
        {"org_id,slug,updated_at,files", "org_id%2Cslug%2Cupdated_at%2Cfiles"},
        {"eq.2025-03-01T09:15:00.123456+00:00", "eq.2025-03-01T09%3A15%3A00.123456%2B00%3A00"},
        {"eq.mi-skill", "eq.mi-skill"},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_encode(c.raw), c.encoded) << c.raw;
}

TEST(Base64Decode, CanonicalPaddingOnlyWhenAsked) {
    using enum Base64Padding;
    const struct {
        std::string_view text;
        Base64Padding padding;
        std::optional<std::string> bytes;
    } cases[] = {
        {"", canonical, ""},
        {"QQ==", canonical, "A"},
        {"QUI=", canonical, "AB"},
        {"QUJD", canonical, "ABC"},
        {"QQ", canonical, std::nullopt},        // padding missing
        {"QQ=", canonical, std::nullopt},       // one "=" short
        {"QUI==", canonical, std::nullopt},     // one "=" too many
        {"QUJD====", canonical, std::nullopt},  // padding where none is due
        {"QR==", canonical, std::nullopt},      // unused bits set
        {"QUJ=", canonical, std::nullopt},      // unused bits set
        {"Q===", canonical, std::nullopt},
        {"QQ=A", canonical, std::nullopt},      // "=" inside
        {"QQ-_", canonical, std::nullopt},      // the URL alphabet
        {"QQ", optional, "A"},
        {"QQ====", optional, "A"},
        {"QR", optional, "A"},
        {"Q", optional, std::nullopt},
        {"Q Q=", optional, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(base64_decode(c.text, c.padding), c.bytes) << c.text;
    EXPECT_EQ(base64_decode(base64_encode("\xff\x00\x10"), canonical), std::optional<std::string>("\xff\x00\x10"));
}

TEST(QueryParam, PieceSelection) {
    struct Case {
        std::string_view query, name;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"code=a&state=x", "state", "x"},
        {"code=1&code=2", "code", "1"},
        {"Code=1", "code", std::nullopt},
        {"code=", "code", ""},
        {"code", "code", std::nullopt},
        {"code&code=3", "code", "3"},
        {"&&code=4&", "code", "4"},
        {"", "code", std::nullopt},
        {"a=1&b=x=y", "b", "x=y"},
        {"c%6Fde=1", "code", std::nullopt},
        {"c%6Fde=1", "c%6Fde", "1"},
    };
    for (const auto& c : cases) EXPECT_EQ(query_param(c.query, c.name), c.expected) << c.query << " / " << c.name;
}

TEST(QueryParam, ValueDecoding) {
    struct Case {
        std::string_view raw, expected;
    };
    const Case cases[] = {
        {"a+b", "a b"},
        {"%41%6a", "Aj"},
        {"%2B", "+"},
        {"%zz", "%zz"},
        {"x%4", "x%4"},
        {"x%", "x%"},
        {"%%41", "%A"},
        {"%C3%B1", "ñ"},
        {"%FF", "\xEF\xBF\xBD"},
        {"a%E2%82b", "a\xEF\xBF\xBD" "b"},
        {"%2", "%2"},
    };
    for (const auto& c : cases) EXPECT_EQ(query_param("k=" + std::string(c.raw), "k"), c.expected) << c.raw;
}

class RecordingWriter : public ByteWriter {
public:
    explicit RecordingWriter(int fail_at = -1) : fail_at_(fail_at) {}
    std::expected<void, std::error_code> write_all(std::string_view bytes) override {
        if (writes == fail_at_) return std::unexpected(std::make_error_code(std::errc::broken_pipe));
        ++writes;
        sent += bytes;
        return {};
    }
    std::string sent;
    int writes = 0;

private:
    int fail_at_;
};

TEST(WriteHtmlResponse, CountsBodyLengthInBytes) {
    RecordingWriter writer;
    ASSERT_TRUE(write_html_response(writer, "ñ"));
    EXPECT_EQ(writer.sent,
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 2\r\n"
              "Connection: close\r\n\r\nñ");
}

TEST(WriteHtmlResponse, EmptyBodyEndsAfterTheEmptyLine) {
    RecordingWriter writer;
    ASSERT_TRUE(write_html_response(writer, ""));
    EXPECT_EQ(writer.sent,
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 0\r\n"
              "Connection: close\r\n\r\n");
}

TEST(WriteHtmlResponse, StopsAtTheFirstFailingWrite) {
    RecordingWriter writer(/*fail_at=*/2);
    auto result = write_html_response(writer, "<p>ok</p>");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), std::make_error_code(std::errc::broken_pipe));
    EXPECT_EQ(writer.sent, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n");
}

}  // namespace
}  // namespace savrun::base

TEST(PercentDecode, DecodesEscapesAndKeepsTheRest) {
    struct Case {
        std::string_view raw;
        std::string expected;
    } cases[] = {
        {"%20chat_dir", " chat_dir"}, {"plugin%3Awindow%7Cclose", "plugin:window|close"}, {"a+b", "a+b"},
        {"%2", "%2"},                 {"%zz1", "%zz1"},                                   {"100%", "100%"},
        {"%00x", std::string("\0x", 2)}, {"%c3%B1", "ñ"},
    };
    for (const auto& c : cases) EXPECT_EQ(savrun::base::percent_decode(c.raw), c.expected) << c.raw;
}
