// Stands in for a terminal emulator (xterm), copied under its name into a
// test's PATH folder: appends its arguments as one JSON line to
// "<name>.log" beside it and runs the command after "-e" in its place,
// without a window.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
    const std::filesystem::path self(argv[0]);
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::ofstream(self.parent_path() / (self.filename().string() + ".log"), std::ios::app)
        << nlohmann::json{{"args", args}}.dump() << "\n";
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "-e") {
            ::execv(argv[i + 1], argv + i + 1);
            return 127;
        }
    }
    return 2;
}
