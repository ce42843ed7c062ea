#include <gtest/gtest.h>

#include <random>
#include <string>

#include "shell/invocation.h"

namespace savrun::shell {
namespace {

// The writer must give nlohmann's own bytes (compact, bad UTF-8 replaced)
// for every value: pages and stored answers compare them.
std::string expected(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

TEST(JsonText, WritesTheSameBytesAsTheLibrary) {
    const Json cases[] = {
        Json(),
        Json(true),
        Json(false),
        Json(0),
        Json(-9223372036854775807LL - 1),
        Json(18446744073709551615ULL),
        Json(0.1),
        Json(-1.5e300),
        Json(std::string("")),
        Json(std::string("hola \"mundo\" \\ / \b\f\n\r\t \x01\x1f\x7f")),
        Json(std::string("adiós ✓ 😀 \xEF\xBB\xBF")),
        Json(std::string("bad \xff end")),
        Json(std::string("cut \xE2\x9C")),
        Json(std::string("\xC0\xAF overlong \xED\xA0\x80 surrogate \xF4\x90\x80\x80 too high")),
        Json::array(),
        Json::object(),
        Json{{"z", 1}, {"a", Json::array({1, "dos", nullptr, Json::object()})}, {"m\xff", "k"}, {"\n", 2.5}},
        Json{{"identity", {{"userId", "u-1"}, {"email", "a@b.c"}}}, {"runId", "r"}, {"chunk", std::string(5000, 'x')}},
    };
    for (const auto& value : cases) {
        EXPECT_EQ(json_text(value), expected(value)) << expected(value);
        std::string out = "event: x\ndata: ";
        append_json_text(out, value);
        EXPECT_EQ(out, "event: x\ndata: " + expected(value));
    }
}

TEST(JsonText, RandomBytesInStringsComeOutAsTheLibraryWritesThem) {
    std::mt19937 random(90);
    // Bytes weighted toward what makes or breaks UTF-8 and what is escaped.
    const std::string alphabet = std::string("a\"\\\n\x01\x1f\x7f", 7) + "\xC2\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x80\xBF\xC0\xED\xF4\xF5\xFF";
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 24);
        for (int i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
        const Json value{{"k", text}, {text, Json::array({text})}};
        ASSERT_EQ(json_text(value), expected(value));
    }
}

}  // namespace
}  // namespace savrun::shell
