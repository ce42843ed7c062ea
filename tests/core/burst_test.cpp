#include <gtest/gtest.h>

#include <string>

#include "core/burst.h"

namespace savrun::core {
namespace {

TEST(Burst, WorkPutOffRunsOnceTheOutermostBurstEndsInOrder) {
    std::string done;
    after_burst([&] { done += "now;"; });
    {
        const Burst outer;
        after_burst([&] { done += "a;"; });
        {
            const Burst inner;
            after_burst([&] { done += "b;"; });
        }
        EXPECT_EQ(done, "now;");
    }
    EXPECT_EQ(done, "now;a;b;");
    // Nothing is left over for a later burst.
    { const Burst again; }
    EXPECT_EQ(done, "now;a;b;");
}

}  // namespace
}  // namespace savrun::core
