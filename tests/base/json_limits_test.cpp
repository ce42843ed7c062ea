#include "base/json_limits.h"
#include "support/error_text.h"

#include <gtest/gtest.h>

using savrun::base::JsonRefusal;
using savrun::base::parse_json_bounded;
using savrun::base::parse_json_envelope;

namespace {

std::string nested(std::size_t depth, std::string_view inner = "") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

}  // namespace

TEST(JsonLimits, NestingIsBoundedWhileReading) {
    struct Case {
        std::string text;
        std::optional<JsonRefusal> refusal;
    } cases[] = {
        {nested(512), std::nullopt},
        {nested(513), JsonRefusal::TooDeep},
        {R"({"a":)" + nested(511) + "}", std::nullopt},
        {R"({"a":)" + nested(512) + "}", JsonRefusal::TooDeep},
        {nested(1000000), JsonRefusal::TooDeep},
        // Past the bound it stops reading: what follows is never looked at.
        {std::string(100000, '[') + "not json", JsonRefusal::TooDeep},
        {"[1,2", JsonRefusal::Invalid},
        {"", JsonRefusal::Invalid},
        {"{} x", JsonRefusal::Invalid},
        {std::string("{}\0", 3), JsonRefusal::Invalid},
        {R"({"a":[1,{"b":null}],"c":"d"})", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = parse_json_bounded(c.text);
        if (!c.refusal) {
            ASSERT_TRUE(parsed) << c.text.substr(0, 40);
            EXPECT_EQ(*parsed, nlohmann::ordered_json::parse(c.text));
        } else {
            ASSERT_FALSE(parsed) << c.text.substr(0, 40);
            EXPECT_EQ(parsed.error(), *c.refusal) << c.text.substr(0, 40);
        }
    }
    EXPECT_FALSE(parse_json_bounded(nested(3), 2));
    EXPECT_TRUE(parse_json_bounded(nested(2), 2));
}

TEST(JsonLimits, TheEnvelopeKeepsTopLevelScalarsOnly) {
    auto envelope = parse_json_envelope(R"({"id":7,"cmd":"x","args":{"deep":)" + nested(100000) + R"(},"n":[1]})");
    ASSERT_TRUE(envelope);
    EXPECT_EQ(*envelope, nlohmann::ordered_json::parse(R"({"id":7,"cmd":"x","args":null,"n":null})"));
    EXPECT_FALSE(parse_json_envelope("[1]"));
    EXPECT_FALSE(parse_json_envelope(R"({"id":)"));
}
