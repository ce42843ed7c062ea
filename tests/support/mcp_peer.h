// A real MCP peer from tests/fakes/mcp_peers, started with `node` from its
// node_modules on 127.0.0.1 and a free port (PORT), stopped with the test.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/http_responder.h"

extern char** environ;

namespace savrun::testing {

// SAVRUN_SOURCE_DIR must be defined by the build as the path of the source tree.
inline const std::filesystem::path kMcpPeers = std::filesystem::path(SAVRUN_SOURCE_DIR) / "tests/fakes/mcp_peers";

// Whether `npm ci` ran in tests/fakes/mcp_peers.
inline bool mcp_peers_installed() { return std::filesystem::exists(kMcpPeers / "node_modules/@modelcontextprotocol/sdk"); }

// Probes by connecting and closing at once, so the peer sees a connection that carries no bytes. A
// failed socket() also ends in false, because connect then gets an invalid descriptor.
inline bool loopback_accepts(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Owns one node process. The constructor picks the port, hands it over through PORT and blocks
// until the peer accepts or the wait runs out; it does not throw on failure, so callers check
// ready().
class McpPeer {
public:
    // `node <script> <args…>` with PORT and the extra "NAME=value" entries.
    McpPeer(const std::filesystem::path& script, std::vector<std::string> args, std::vector<std::string> extra_env = {})
        : port_(unused_loopback_port()) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.push_back("PORT=" + std::to_string(port_));
        for (auto& e : extra_env) env.push_back(std::move(e));
        // The pointers lead into the strings of env, which must not change until the spawn call
        // has returned.
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> words{"node", script.string()};
        for (auto& a : args) words.push_back(std::move(a));
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // posix_spawnp searches the PATH and returns an error number directly instead of setting
        // errno. The -1 makes the wait below, ready() and the destructor skip a process that never
        // started.
        if (::posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        using namespace std::chrono_literals;
        // At most 300 pauses of 50 ms, about 15 seconds. The loop does not change pid_, so that
        // test only skips the wait after a failed spawn.
        for (int i = 0; i < 300 && pid_ > 0 && !loopback_accepts(port_); ++i) std::this_thread::sleep_for(50ms);
    }
    ~McpPeer() {
        // Ids of 0 and below must not reach kill, where they mean process groups or every process.
        // SIGKILL cannot be ignored, so waitpid is not left waiting on a peer that declines to
        // stop, and it clears the zombie.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // A copy would make two destructors kill and reap the same process id.
    McpPeer(const McpPeer&) = delete;
    McpPeer& operator=(const McpPeer&) = delete;

    bool ready() const { return pid_ > 0 && loopback_accepts(port_); }
    std::uint16_t port() const { return port_; }
    // The path is appended as it is and so needs its own leading slash.
    std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }

private:
    std::uint16_t port_;
    pid_t pid_ = -1;
};

}  // namespace savrun::testing
