#include <gtest/gtest.h>

#include "mcp/commands.h"
#include "mcp/oauth_cancel.h"

namespace savrun::mcp {
namespace {

TEST(McpOauthCancel, AnswersNullAndLeavesTheFlagForTheNextConnection) {
    clear_mcp_oauth_cancel();
    EXPECT_EQ(mcp_oauth_cancel(), nlohmann::ordered_json(nullptr));
    EXPECT_EQ(mcp_oauth_cancel(), nlohmann::ordered_json(nullptr));
    EXPECT_TRUE(mcp_oauth_cancel_requested());
    clear_mcp_oauth_cancel();  // what a connection does when it starts
    EXPECT_FALSE(mcp_oauth_cancel_requested());
}

}  // namespace
}  // namespace savrun::mcp
