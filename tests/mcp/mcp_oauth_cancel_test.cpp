#include <gtest/gtest.h>

#include "mcp/commands.h"
#include "mcp/oauth_cancel.h"

namespace savrun::mcp {
namespace {

TEST(McpOauthCancel, AnswersNullAndLeavesTheFlagForTheNextConnection) {
    OAuthCancel cancel;
    EXPECT_FALSE(cancel.requested());
    EXPECT_EQ(mcp_oauth_cancel(cancel), nlohmann::ordered_json(nullptr));
    EXPECT_EQ(mcp_oauth_cancel(cancel), nlohmann::ordered_json(nullptr));
    EXPECT_TRUE(cancel.requested());
    cancel.clear();  // what a connection does when it starts
    EXPECT_FALSE(cancel.requested());
}

}  // namespace
}  // namespace savrun::mcp
