// The transports against a real MCP server: the protocol's reference
// "everything" server, started from tests/fakes/mcp_peers on loopback.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "mcp/mcp_http.h"
#include "support/error_text.h"
#include "support/http_responder.h"

extern char** environ;

namespace savrun::mcp {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kPeers = std::filesystem::path(SAVRUN_SOURCE_DIR) / "tests/fakes/mcp_peers";

bool accepts(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// `node dist/index.js <mode>` with PORT set, until the test ends.
class EverythingServer {
public:
    explicit EverythingServer(const char* mode) : port_(savrun::testing::unused_loopback_port()) {
        const auto script = kPeers / "node_modules/@modelcontextprotocol/server-everything/dist/index.js";
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.push_back("PORT=" + std::to_string(port_));
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string node = "node", path = script.string(), arg = mode;
        char* argv[] = {node.data(), path.data(), arg.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (::posix_spawnp(&pid_, "node", &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; i < 300 && pid_ > 0 && !accepts(port_); ++i) std::this_thread::sleep_for(50ms);
    }
    ~EverythingServer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    bool ready() const { return pid_ > 0 && accepts(port_); }
    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

private:
    std::uint16_t port_;
    pid_t pid_ = -1;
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
        if (!std::filesystem::exists(kPeers / "node_modules/@modelcontextprotocol/server-everything"))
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
