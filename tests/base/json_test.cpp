// Strict records: a repeated member of the outermost object refuses the
// whole text; deeper repeats are the record readers' business.
#include <gtest/gtest.h>

#include "base/json.h"

namespace savrun::base {
namespace {

TEST(StrictJson, OnlyTheOutermostRepeatRefusesTheText) {
    struct Case {
        std::string_view text;
        bool accepted;
    };
    const Case cases[] = {
        {R"({"a":1,"b":2})", true},
        {" [1, {\"a\":1}] \n", true},
        {R"({"a":{"x":1,"x":2}})", true},
        {R"({"a":1,"a":1})", false},
        {R"({"a":1} x)", false},
        {{"{\"a\":1}\0", 8}, false},
        {"", false},
        {R"({"a":)", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_json_unique_keys(c.text).has_value(), c.accepted) << c.text;
    EXPECT_EQ((*parse_json_unique_keys(R"({"a":{"x":1,"x":2}})"))["a"]["x"], 2) << "the last repeat is kept";
}

}  // namespace
}  // namespace savrun::base
