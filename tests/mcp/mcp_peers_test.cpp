// The transports against a real MCP server: the protocol's reference
// "everything" server, started from tests/fakes/mcp_peers on loopback.
#include <gtest/gtest.h>

#include "mcp/mcp_http.h"
#include "mcp/mcp_http_internal.h"
#include "support/error_text.h"
#include "support/mcp_peer.h"

namespace savrun::mcp {
namespace {

// `node dist/index.js <mode>` of the reference "everything" server.
class EverythingServer : public savrun::testing::McpPeer {
public:
    explicit EverythingServer(const char* mode)
        : McpPeer(savrun::testing::kMcpPeers / "node_modules/@modelcontextprotocol/server-everything/dist/index.js",
                  {mode}) {}
};

McpServer server_at(std::string url, std::string transport) {
    McpServer server;
    server.name = "everything";
    server.transport = std::move(transport);
    server.url = std::move(url);
    return server;
}

void expect_tools(const Result<nlohmann::ordered_json>& answer) {
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(answer->is_object());
    ASSERT_TRUE(answer->contains("tools"));
    ASSERT_TRUE(answer->at("tools").is_array());
    EXPECT_FALSE(answer->at("tools").empty());
    bool echo = false;
    for (const auto& tool : answer->at("tools")) echo = echo || tool.value("name", "") == "echo";
    EXPECT_TRUE(echo) << answer->dump();
}

class McpPeersTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(savrun::testing::kMcpPeers / "node_modules/@modelcontextprotocol/server-everything"))
            GTEST_SKIP() << "npm ci in tests/fakes/mcp_peers has not run";
    }
    McpHttp http_;
};

TEST_F(McpPeersTest, StreamableHttpListsTheTools) {
    EverythingServer server("streamableHttp");
    ASSERT_TRUE(server.ready());
    expect_tools(test_over_http(*http_.client().value(), server_at(server.url("/mcp"), "http"),
                                {{"Authorization", "Bearer unused"}}));
}

TEST_F(McpPeersTest, ServerSentEventsListTheTools) {
    EverythingServer server("sse");
    ASSERT_TRUE(server.ready());
    // The endpoint "/message?sessionId=…" is an absolute path with a query.
    expect_tools(test_over_sse(*http_.client().value(), server_at(server.url("/sse"), "sse"), {}));
}

}  // namespace
}  // namespace savrun::mcp
