// A stand-in for the code-map tool, installed by the tests as "graphify" (and
// "graphify-mcp"). "extract <project> ... --out <dir>" behaves as
// "$HOME/graphify-fake.json" tells:
//   "map":    a file copied to <dir>/graphify-out/graph.json
//   "write":  "link" (a link to "map"), "big" (40 MiB of blanks), "folder"
//             (a folder named graph.json) or "none"
//   "stderr": text written on standard error; "stderrRepeat": times
//   "exit":   the exit code (default 0)
//   "sleepMs": a pause before anything is written
// "query ..." writes "stdout" (repeated "stdoutRepeat" times) after the
// pause and exits with "exit"; with "grandchild" true it first leaves a
// sleeping child in its process group, whose pid goes to
// "$HOME/graphify-grandchild.pid".
// Every call appends its arguments, working folder and PYTHONIOENCODING as
// one JSON line to "$HOME/graphify-calls.jsonl".
#include <unistd.h>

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

int main(int argc, char** argv) {
    const char* home = std::getenv("HOME");
    if (!home) return 70;
    const nlohmann::json control = read_home_control(home, "graphify-fake.json");
    nlohmann::json call = {{"args", nlohmann::json::array()}};
    for (int i = 1; i < argc; ++i) call["args"].push_back(argv[i]);
    const char* encoding = std::getenv("PYTHONIOENCODING");
    call["PYTHONIOENCODING"] = encoding ? encoding : "";
    std::error_code ec;
    call["cwd"] = fs::current_path(ec).string();
    std::ofstream(fs::path(home) / "graphify-calls.jsonl", std::ios::app) << call.dump() << "\n";

    const bool query = argc > 1 && std::string(argv[1]) == "query";
    if (query && control.value("grandchild", false)) {
        const pid_t child = ::fork();
        if (child == 0) {
            std::this_thread::sleep_for(std::chrono::minutes(10));
            ::_exit(0);
        }
        std::ofstream(fs::path(home) / "graphify-grandchild.pid") << child << "\n";
    }
    if (auto pause = control.value("sleepMs", 0); pause > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    if (control.contains("stderr")) {
        const std::string text = control["stderr"].get<std::string>();
        for (int i = 0; i < control.value("stderrRepeat", 1); ++i) std::fwrite(text.data(), 1, text.size(), stderr);
    }
    if (query && control.contains("stdout")) {
        const std::string text = control["stdout"].get<std::string>();
        for (long i = 0; i < control.value("stdoutRepeat", 1L); ++i)
            if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) break;
        std::fflush(stdout);
    }
    std::string out;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--out") out = argv[i + 1];
    if (argc > 1 && std::string(argv[1]) == "extract" && !out.empty()) {
        const fs::path folder = fs::path(out) / "graphify-out";
        fs::create_directories(folder);
        const std::string write = control.value("write", std::string("copy"));
        const std::string map = control.value("map", std::string());
        if (write == "link") {
            fs::create_symlink(map, folder / "graph.json");
        } else if (write == "big") {
            std::ofstream file(folder / "graph.json", std::ios::binary);
            const std::string block(1 << 20, ' ');
            for (int i = 0; i < 40; ++i) file << block;
        } else if (write == "folder") {
            fs::create_directory(folder / "graph.json");
        } else if (write == "copy" && !map.empty()) {
            fs::copy_file(map, folder / "graph.json", fs::copy_options::overwrite_existing);
        }
    }
    return control.value("exit", 0);
}
