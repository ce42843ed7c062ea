// Debian's docker client (unpacked by tests/fakes/docker-engine/unpack-client.sh)
// speaking to the engine stand-in tests/fakes/docker-engine/server.js on a
// Unix socket, with a private DOCKER_CONFIG whose current context is that
// socket.
#pragma once

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <functional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "local_supabase/command_runner.h"
#include "platform/process.h"
#include "platform/process_tree.h"
#include "platform/unix_socket.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace savrun::local_supabase::testing {

inline std::filesystem::path docker_client() {
    return std::filesystem::path(SAVRUN_TEST_BIN_DIR) / "docker-client" / "usr" / "bin" / "docker";
}

// Skips the test where the client is not unpacked; under CI that fails.
#define SAVRUN_REQUIRE_DOCKER_CLIENT()                                                                    \
    do {                                                                                                  \
        if (!std::filesystem::exists(::savrun::local_supabase::testing::docker_client())) {               \
            if (std::getenv("CI")) FAIL() << "docker client not unpacked (tests/run-native.sh does it)"; \
            GTEST_SKIP() << "docker client not unpacked (tests/run-native.sh does it)";                   \
        }                                                                                                 \
    } while (0)

// Where a Linux client with no setting finds its engine.
inline const std::filesystem::path kDefaultDockerSocket = "/var/run/docker.sock";

// Runs `body` on a thread of its own in a mount namespace of its own, where
// an empty tmpfs covers the folder of the default socket, so the engine
// stand-in can listen there without touching the machine's. Answers why not
// when the namespace cannot be made (no privilege): the caller skips.
inline std::string in_own_mount_namespace(const std::function<void()>& body) {
    std::string refused;
    std::thread worker([&] {
        // Processes started from this thread inherit its namespace; the
        // namespace ends with the thread.
        if (::unshare(CLONE_NEWNS) != 0) {
            refused = "unshare(CLONE_NEWNS) refused";
            return;
        }
        std::error_code ec;
        const auto run_dir = std::filesystem::canonical(kDefaultDockerSocket.parent_path(), ec);
        if (ec || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", run_dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
            refused = "no private tmpfs over " + kDefaultDockerSocket.parent_path().string();
            return;
        }
        body();
    });
    worker.join();
    return refused;
}

class DockerEngine {
public:
    // The stand-in listens on `socket`, or on a socket in its own folder.
    explicit DockerEngine(std::filesystem::path socket = {}) {
        if (!socket.empty()) socket_ = std::move(socket);
        env_.set("DOCKER_CONFIG", (dir_ / "config").string()).unset("DOCKER_HOST").unset("DOCKER_CONTEXT");
        set_version("28.0.4");
    }
    ~DockerEngine() { stop(); }

    const std::filesystem::path& socket() const { return socket_; }
    std::string endpoint() const { return "unix://" + socket_.string(); }
    const std::filesystem::path& dir() const { return dir_.path(); }

    void set_state(const std::string& json) { std::ofstream(state_, std::ios::trunc) << json; }
    void set_version(const std::string& version) {
        set_state(R"({"version":")" + version + R"(","apiVersion":"1.41"})");
    }

    // Starts the stand-in and waits until its socket takes connections: the
    // file appears when it is bound, a moment before the server listens,
    // and a connection in between is refused.
    void start() {
        platform::SpawnSpec spec;
        spec.program = "/usr/bin/node";
        // Heads as large as the proxy lets through.
        spec.argv = {spec.program, "--max-http-header-size=131072", std::string(SAVRUN_SOURCE_DIR) + "/tests/fakes/docker-engine/server.js",
                     socket_.string(), state_.string(), (dir_ / "requests.log").string(),
                     (dir_ / "raw.jsonl").string()};
        spec.envp = {"PATH=/usr/bin:/bin"};
        spec.stdout_mode = platform::StdioMode::Null;
        auto child = platform::spawn(spec);
        ASSERT_TRUE(child) << child.error().message();
        pid_ = child->pid;
        bool listening = false;
        for (int i = 0; i < 500 && !listening; ++i) {
            listening = platform::connect_unix(socket_).has_value();
            if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(listening) << "the engine stand-in did not start";
    }
    // "<METHOD> <target>" of every request the engine received, in order.
    std::vector<std::string> requests() const {
        std::vector<std::string> lines;
        std::ifstream in(dir_ / "requests.log");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // {"head", "body"} of every request, the head as received.
    std::vector<nlohmann::json> raw_requests() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(dir_ / "raw.jsonl");
        for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
        return out;
    }
    nlohmann::json state() const {
        std::ifstream in(state_);
        return nlohmann::json::parse(in);
    }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        (void)platform::wait_for_exit(pid_);
        pid_ = -1;
    }

    // The client's own command, as a test's preparation.
    void docker(LocalSbPids& pids, std::vector<std::string> args) {
        auto out = run_local_command(pids, LocalCommand(docker_client(), std::move(args), std::chrono::seconds(20)));
        ASSERT_TRUE(out) << out.error();
        ASSERT_EQ(out->exit_code, 0) << out->stderr_text;
    }
    // A context named `name` for `host`, made the current one when asked.
    void context(LocalSbPids& pids, const std::string& name, const std::string& host, bool use) {
        docker(pids, {"context", "create", name, "--docker", "host=" + host});
        if (use) docker(pids, {"context", "use", name});
    }

private:
    savrun::testing::TempDir dir_;
    savrun::testing::ScopedEnv env_;
    std::filesystem::path socket_ = dir_ / "engine.sock";
    std::filesystem::path state_ = dir_ / "engine.json";
    platform::ProcessId pid_ = -1;
};

}  // namespace savrun::local_supabase::testing
