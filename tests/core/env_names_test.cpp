#include <gtest/gtest.h>

#include <string>

#include "core/env_names.h"

namespace savrun::core {
namespace {

TEST(EnvNames, ValidityTable) {
    struct Case {
        std::string name;
        bool valid;
    };
    const Case cases[] = {
        {"JIRA_TOKEN", true},
        {"_LEADING", true},
        {"SAVRUN", true},          // only the prefix with its "_" is reserved
        {"PATHS", true},           // only the exact system name is reserved
        {std::string(80, 'A'), true},
        {std::string(81, 'A'), false},
        {"", false},
        {"1ABC", false},
        {"WITH-DASH", false},
        {"WITH SPACE", false},
        {"ÑAME", false},
        {"path", false},           // reserved once upper-cased
        {"claude_home", false},    // prefix CLAUDE_
        {"SAVRUN_X", false},
        {"AGY_", false},           // equal to a prefix
        {"openai_api_key", false},
        {"OAUTH_STATE", false},
        {"LD_PRELOAD", false},
        {"WEBKIT_DISABLE_SANDBOX", false},  // the web view's own settings
        {"WEBVIEW2_BROWSER", false},
        {"Authorization", false},  // the server's authorization value
        {"AUTHORIZATION_X", true},
        {"TOKEN__P0", false},      // a part of a long stored value
        {"token__p12", false},
        {"TOKEN__P", true},
        {"TOKEN__PX1", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_env_name(c.name), c.valid) << c.name;
}

TEST(EnvNames, McpServerAndSecretNames) {
    EXPECT_TRUE(is_valid_mcp_server_name(std::string(40, 'a')));
    EXPECT_TRUE(is_valid_mcp_server_name("my-server_2"));
    EXPECT_FALSE(is_valid_mcp_server_name(std::string(41, 'a')));
    EXPECT_FALSE(is_valid_mcp_server_name(""));
    EXPECT_FALSE(is_valid_mcp_server_name("jira.cloud"));
    EXPECT_TRUE(is_valid_mcp_secret_name("Authorization"));
    EXPECT_FALSE(is_valid_mcp_secret_name("Auth-Token"));
    EXPECT_FALSE(is_valid_mcp_secret_name("HOME"));
    EXPECT_FALSE(is_valid_mcp_secret_name("authorization"));
    EXPECT_TRUE(is_valid_mcp_server_name("savrun-api")) << "the name rule itself; the namespace is refused apart";
    EXPECT_TRUE(is_reserved_mcp_server_name("SaVrUn-ApI"));
    EXPECT_FALSE(is_reserved_mcp_server_name("savrun-api2"));
}

}  // namespace
}  // namespace savrun::core
