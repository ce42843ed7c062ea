// Stands in for npm's global install into a prefix, started through a link
// named "npm" in a test's PATH folder. It appends its arguments as one JSON
// line to "npm.log" beside the link and answers from "npm.json" there (every
// key optional):
//   {"out": text, "err": text   printed exactly as given,
//    "exit": n                  its exit status (default 0),
//    "sleep_ms": n              a pause before it ends,
//    "grandchild": bool         leaves a sleeping child in its process group,
//    "install": bool            (default: when exiting 0) writes the package's
//                               program into <prefix>/bin,
//    "remove": path             a file it deletes, as an update that loses
//                               the program}
// An "uninstall -g --prefix P package" that exits 0 removes what npm would:
// P/lib/node_modules/<package> and the program's link in P/bin.
// A "view" the script gives no answer for is answered as npm 11.19.1 did
// for the same arguments (tests/fakes/npm-11.19.1.recorded.json); with
// "offline": true, as it did without a network.
// The pids it and its child had go to "npm.pids", one a line.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string program_of(const std::string& package) {
    if (package == "@anthropic-ai/claude-code") return "claude";
    if (package == "@openai/codex") return "codex";
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    const auto dir = std::filesystem::path(argv[0]).parent_path();
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::ofstream(dir / "npm.log", std::ios::app) << nlohmann::json(args).dump() << "\n";
    auto script = nlohmann::json::parse(read_file(dir / "npm.json"), nullptr, false);
    if (!script.is_object()) script = nlohmann::json::object();

    if (!args.empty() && args[0] == "view" && !script.contains("out") && !script.contains("err") &&
        !script.contains("exit")) {
        const auto recorded = nlohmann::json::parse(
            read_file(std::filesystem::path(SAVRUN_FAKES_DIR) / "npm-11.19.1.recorded.json"), nullptr, false);
        const auto outputs = recorded.is_object() ? recorded.value("outputs", nlohmann::json::object())
                                                  : nlohmann::json::object();
        for (const auto& [key, output] : outputs.items()) {
            const bool offline = key == "view without a network";
            if (offline != script.value("offline", false)) continue;
            if (!offline && output.value("args", nlohmann::json()) != nlohmann::json(args)) continue;
            const auto text = output.value("stdout", std::string());
            const auto err_text = output.value("stderr", std::string());
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fwrite(err_text.data(), 1, err_text.size(), stderr);
            return output.value("exit", 1);
        }
        return 1;
    }
    std::ofstream pids(dir / "npm.pids", std::ios::app);
    pids << ::getpid() << "\n";
    if (script.value("grandchild", false)) {
        const pid_t child = ::fork();
        if (child == 0) {
            std::this_thread::sleep_for(std::chrono::minutes(10));
            ::_exit(0);
        }
        pids << child << "\n";
    }
    pids.close();

    const auto out = script.value("out", std::string());
    const auto err = script.value("err", std::string());
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fwrite(err.data(), 1, err.size(), stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    if (auto ms = script.value("sleep_ms", 0); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));

    if (auto lost = script.value("remove", std::string()); !lost.empty()) {
        std::error_code ignored;
        std::filesystem::remove(lost, ignored);
    }
    const int status = script.value("exit", 0);
    const bool install = script.value("install", status == 0);
    if (install && args.size() == 5 && args[0] == "install" && args[1] == "-g" && args[2] == "--prefix") {
        const auto program = program_of(args[4]);
        if (!program.empty()) {
            const auto bin = std::filesystem::path(args[3]) / "bin";
            std::filesystem::create_directories(bin);
            // As npm does: the program's old entry (often a link into the
            // package) is replaced, never written through.
            std::error_code gone;
            std::filesystem::remove(bin / program, gone);
            std::ofstream(bin / program) << "#!/bin/sh\nexit 0\n";
            std::filesystem::permissions(bin / program, std::filesystem::perms::owner_all);
        }
    }
    if (status == 0 && args.size() == 5 && args[0] == "uninstall" && args[1] == "-g" && args[2] == "--prefix") {
        const std::filesystem::path prefix(args[3]);
        std::error_code ec;
        std::filesystem::remove_all(prefix / "lib" / "node_modules" / args[4], ec);
        if (const auto program = program_of(args[4]); !program.empty())
            std::filesystem::remove(prefix / "bin" / program, ec);
    }
    return status;
}
