// Stands in for an agent's program asked for its version ("claude",
// "codex", "agy", "ollama", "npx", "kimi"), started through a link named
// after the program in a test's PATH folder. Every start appends its
// arguments as one line to "<name>.log" beside the link. "--version" prints
// what the real program prints, unless "<name>.json" beside the link says
// otherwise: {"out": text, "err": text, "exit": n} (raw bytes, no line feed
// added). With "anyArgs": true the script answers whatever the arguments
// (hardware tools such as "nvidia-smi" and "lspci"), after "sleepMs" when
// given.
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

std::string default_version(const std::string& name) {
    if (name == "claude") return "2.0.14 (Claude Code)\n";
    if (name == "codex") return "codex-cli 0.46.0\n";
    if (name == "ollama") return "ollama version is 0.12.3\n";
    if (name == "agy") return "1.11.2\n";
    if (name == "npx") return "10.9.2\n";
    return name + " 1.0.0\n";
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path self(argv[0]);
    const auto dir = self.parent_path();
    const auto name = self.filename().string();
    const std::vector<std::string> args(argv + 1, argv + argc);
    {
        std::ofstream log(dir / (name + ".log"), std::ios::app);
        log << nlohmann::json(args).dump() << "\n";
    }
    nlohmann::json script = nlohmann::json::object();
    {
        std::ifstream in(dir / (name + ".json"), std::ios::binary);
        std::string text(std::istreambuf_iterator<char>(in), {});
        if (!text.empty()) script = nlohmann::json::parse(text, nullptr, false);
        if (!script.is_object()) script = nlohmann::json::object();
    }
    if (args != std::vector<std::string>{"--version"} && !script.value("anyArgs", false)) return 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(script.value("sleepMs", 0)));
    const auto out = script.value("out", default_version(name));
    const auto err = script.value("err", std::string());
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fwrite(err.data(), 1, err.size(), stderr);
    return script.value("exit", 0);
}
