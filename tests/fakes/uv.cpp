// A stand-in for uv, installed by the tests as "uv". "tool install ..."
// behaves as "$HOME/uv-fake.json" tells:
//   "stdout": text written on standard output; "stderr": likewise
//   "create": "both" (graphify and graphify-mcp in $UV_TOOL_BIN_DIR, the
//             default), "graphify" or "none"
//   "exit":   the exit code (default 0)
//   "sleepMs": a pause before anything is written
// Every call appends its arguments and the UV_* variables as one JSON line to
// "$HOME/uv-calls.jsonl". The launchers it creates copy the program named by
// "launcher" (default: /bin/true).
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "home_control.h"

namespace fs = std::filesystem;

extern char** environ;

int main(int argc, char** argv) {
    const char* home = std::getenv("HOME");
    if (!home) return 70;
    const nlohmann::json control = read_home_control(home, "uv-fake.json");
    nlohmann::json call = {{"args", nlohmann::json::array()}, {"env", nlohmann::json::object()}};
    for (int i = 1; i < argc; ++i) call["args"].push_back(argv[i]);
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        if (entry.starts_with("UV_")) {
            auto eq = entry.find('=');
            call["env"][entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    }
    std::ofstream(fs::path(home) / "uv-calls.jsonl", std::ios::app) << call.dump() << "\n";

    if (auto pause = control.value("sleepMs", 0); pause > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    const std::string out = control.value("stdout", std::string());
    const std::string err = control.value("stderr", std::string());
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fwrite(err.data(), 1, err.size(), stderr);
    const std::string create = control.value("create", std::string("both"));
    const char* bin = std::getenv("UV_TOOL_BIN_DIR");
    if (bin && create != "none") {
        const fs::path launcher = control.value("launcher", std::string("/bin/true"));
        fs::create_directories(bin);
        for (const char* name : {"graphify", "graphify-mcp"}) {
            if (create == "graphify" && std::string(name) == "graphify-mcp") continue;
            fs::copy_file(launcher, fs::path(bin) / name, fs::copy_options::overwrite_existing);
            ::chmod((fs::path(bin) / name).c_str(), 0755);
        }
    }
    return control.value("exit", 0);
}
