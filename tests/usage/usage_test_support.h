// Fake agent programs for the usage tests: the fake is copied under the
// agent's program name into a folder that is the whole refreshed PATH, with
// its script beside it.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/agent_program.h"
#include "core/refreshed_path.h"
#include "setup/agent_cli.h"
#include "support/temp_dir.h"
#include "usage/cli_probes.h"

namespace savrun::usage {

// A window as the readers make it.
inline UsageWindow win(std::string id, std::optional<std::string> scope, std::optional<std::uint64_t> mins,
                       double used, std::optional<std::string> resets = std::nullopt) {
    UsageWindow w;
    w.id = std::move(id);
    w.scope = std::move(scope);
    w.window_mins = mins;
    w.used_percent = used;
    w.resets_at = std::move(resets);
    return w;
}

class FakeAgents {
public:
    FakeAgents() { core::store_refreshed_path(bin().string()); }
    ~FakeAgents() { core::store_refreshed_path("/usr/bin:/bin"); }

    std::filesystem::path bin() const { return dir_.path(); }

    // Installs the fake as `name` with this script.
    void install(const std::string& name, const std::vector<std::string>& script) {
        const auto target = bin() / name;
        std::filesystem::copy_file(std::filesystem::path(SAVRUN_TEST_BIN_DIR) / "fake_agent_cli", target,
                                   std::filesystem::copy_options::overwrite_existing);
        std::ofstream out(target.string() + ".scenario", std::ios::trunc);
        for (const auto& line : script) out << line << "\n";
    }

    // Installs fake_<name> as `name`: the stand-in that replays what the real
    // program printed (tests/fakes/<name>-<version>.recorded.json).
    void install_replaying(const std::string& name) {
        std::filesystem::copy_file(std::filesystem::path(SAVRUN_TEST_BIN_DIR) / ("fake_" + name), bin() / name,
                                   std::filesystem::copy_options::overwrite_existing);
    }

    // What the fake recorded, one entry a line.
    std::vector<std::string> record(const std::string& name) const {
        std::ifstream in((bin() / name).string() + ".record");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    ProbeTools tools(std::chrono::milliseconds deadline = std::chrono::seconds(30)) const {
        ProbeTools tools;
        tools.find_agent_cli = setup::find_agent_cli;
        tools.query_command = core::agent_query_command;
        tools.client_version = "0.49.0";
        tools.deadline = deadline;
        return tools;
    }

private:
    savrun::testing::TempDir dir_;
};

}  // namespace savrun::usage
