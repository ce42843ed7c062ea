// The scripted ACP server of tests/fakes/acp_server.cpp, set up in a folder
// of its own: its script, the log of what it received, and the command
// that starts it.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command.h"

namespace savrun::testing {

class FakeAcpServer {
public:
    explicit FakeAcpServer(const nlohmann::json& script) {
        std::mt19937_64 rng{std::random_device{}()};
        dir_ = std::filesystem::temp_directory_path() / ("savrun-acp-" + std::to_string(rng()));
        std::filesystem::create_directories(dir_);
        std::ofstream(dir_ / "script.json") << script.dump();
    }
    ~FakeAcpServer() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    FakeAcpServer(const FakeAcpServer&) = delete;
    FakeAcpServer& operator=(const FakeAcpServer&) = delete;

    std::filesystem::path log_path() const { return dir_ / "received.log"; }
    const std::filesystem::path& dir() const { return dir_; }

    core::Command command() const {
        core::Command command(std::filesystem::path(SAVRUN_TEST_BIN_DIR) / "fake_acp_server");
        command.arg((dir_ / "script.json").string()).arg(log_path().string());
        command.stdin_mode(platform::StdioMode::Pipe)
            .stdout_mode(platform::StdioMode::Pipe)
            .stderr_mode(platform::StdioMode::Pipe);
        return command;
    }

    // Every line received so far, parsed (a line that is no JSON as null).
    std::vector<nlohmann::json> received() const {
        std::vector<nlohmann::json> lines;
        std::ifstream in(log_path());
        for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line, nullptr, false));
        return lines;
    }
    // The received messages of one method.
    std::vector<nlohmann::json> received(const std::string& method) const {
        std::vector<nlohmann::json> found;
        for (auto& line : received())
            if (line.is_object() && line.value("method", "") == method) found.push_back(line);
        return found;
    }

private:
    std::filesystem::path dir_;
};

inline std::chrono::milliseconds elapsed_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

}  // namespace savrun::testing
