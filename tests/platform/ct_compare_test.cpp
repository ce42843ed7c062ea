#include "platform/ct_compare.h"

#include <gtest/gtest.h>

namespace savrun::platform {
namespace {

TEST(EqualInConstantTime, AnswersAsPlainEquality) {
    struct Case {
        const char* given;
        const char* expected;
        bool equal;
    };
    const Case cases[] = {
        {"", "", true},
        {"token-1234", "token-1234", true},
        {"Token-1234", "token-1234", false},  // the first byte differs
        {"token-1235", "token-1234", false},  // the last byte differs
        {"token-123", "token-1234", false},   // a prefix
        {"token-12345", "token-1234", false},
    };
    for (const Case& c : cases) EXPECT_EQ(equal_in_constant_time(c.given, c.expected), c.equal) << c.given;
    // Bytes past a zero count too.
    EXPECT_FALSE(equal_in_constant_time(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
}

}  // namespace
}  // namespace savrun::platform
