#include "base/json_depth.h"

#include <chrono>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/json_repeats.h"

namespace savrun::base {
namespace {

std::string nested(std::size_t depth, const char* open = "[", const char* close = "]") {
    std::string out;
    for (std::size_t i = 0; i < depth; ++i) out += open;
    out += "1";
    for (std::size_t i = 0; i < depth; ++i) out += close;
    return out;
}

TEST(JsonDepth, RefusesNestingPastTheLimitWhileParsing) {
    EXPECT_TRUE(parse_json_within_depth<nlohmann::json>(nested(128), 128));
    EXPECT_FALSE(parse_json_within_depth<nlohmann::json>(nested(129), 128));
    EXPECT_TRUE(parse_json_within_depth<nlohmann::json>(nested(512, "{\"a\":", "}"), 512));
    EXPECT_FALSE(parse_json_within_depth<nlohmann::ordered_json>(nested(513, "{\"a\":", "}"), 512));
    EXPECT_TRUE(parse_json_within_depth<nlohmann::json>("1", 0));
    EXPECT_FALSE(parse_json_within_depth<nlohmann::json>("[]", 0));
    // Far too deep to walk recursively: refused without building it.
    EXPECT_FALSE(parse_json_within_depth<nlohmann::json>(std::string(1'000'000, '['), 128));
}

TEST(JsonDepth, SiblingsDoNotAddUp) {
    const std::string wide = "[" + nested(2) + "," + nested(2) + "," + nested(2) + "]";
    EXPECT_TRUE(parse_json_within_depth<nlohmann::json>(wide, 3));
    EXPECT_FALSE(parse_json_within_depth<nlohmann::json>(wide, 2));
}

TEST(JsonDepth, ReadsOneValueAndNothingElse) {
    auto value = parse_json_within_depth<nlohmann::ordered_json>(" {\"b\":1,\"a\":[true,null],\"b\":2}\n", 8);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->dump(), R"({"b":2,"a":[true,null]})");
    using namespace std::string_view_literals;
    // "[1]\0 x": the library alone would read a NUL outside a string as the end of the text.
    for (auto bad : {""sv, "   "sv, "{} {}"sv, "[1] x"sv, "{\"a\":}"sv, "\"\xFF\""sv, "[1,]"sv, "[1]\0 x"sv})
        EXPECT_FALSE(parse_json_within_depth<nlohmann::json>(bad, 8)) << bad;
}

TEST(JsonDepth, TheNestingScanSkipsStringsAndBuildsNothing) {
    EXPECT_TRUE(json_nesting_within(nested(64, "{\"a\":", "}"), 64));
    EXPECT_FALSE(json_nesting_within(nested(65, "{\"a\":", "}"), 64));
    EXPECT_TRUE(json_nesting_within(R"(["[[[[", "\"[[[", {"}}}": "]]]"}])", 2));
    EXPECT_FALSE(json_nesting_within(R"([["\\"], [[1]]])", 2)) << "an escaped backslash ends no string early";
}

// The readers of the application's own files refuse a hostile depth before
// building anything, and fast.
TEST(JsonDepth, StoredFilesDeeperThanTheBoundAreRefusedAtOnce) {
    const std::string deep = nested(1'000'000, "{\"a\":", "}");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(parse_json_unique_keys(deep));
    EXPECT_FALSE(parse_json_noting_repeats(deep));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_TRUE(parse_json_unique_keys(nested(kStoredJsonMaxDepth, "{\"a\":", "}")));
}

}  // namespace
}  // namespace savrun::base
