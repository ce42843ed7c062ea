// A stand-in for Muse Code's non-interactive mode ("muse exec --json …").
// It records its arguments in "argv.json" beside the name it was started
// by, then plays "script.json" from there: a list of actions
//   {"out": "text"}      one line on standard output
//   {"out_hex": "hex"}   bytes on standard output, as given (line feed included)
//   {"err": "text"}      one line on standard error
//   {"sleep_ms": n}
//   {"exit": n}          ends at once (the default end is exit 0)
// Each stdout event is one {"payload_type", "payload"} object, as Muse
// prints them.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace {

void write_fd(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        auto n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) std::_Exit(0);
        done += static_cast<std::size_t>(n);
    }
}

std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(argv[0]).parent_path();
    nlohmann::json args = nlohmann::json::array();
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    std::ofstream(dir / "argv.json") << args.dump();
    std::ifstream in(dir / "script.json");
    const auto script = nlohmann::json::parse(in, nullptr, false);
    if (!script.is_array()) return 2;
    for (const auto& action : script) {
        if (action.contains("out")) write_fd(1, action["out"].get<std::string>() + "\n");
        if (action.contains("out_hex")) write_fd(1, from_hex(action["out_hex"].get<std::string>()));
        if (action.contains("err")) write_fd(2, action["err"].get<std::string>() + "\n");
        if (action.contains("sleep_ms"))
            std::this_thread::sleep_for(std::chrono::milliseconds(action["sleep_ms"].get<int>()));
        if (action.contains("exit")) std::_Exit(action["exit"].get<int>());
    }
    return 0;
}
