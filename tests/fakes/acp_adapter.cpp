// A stand-in for an ACP adapter as Savrun starts it: npx, or an installed
// build such as vibe-acp or opencode (tests link or copy it under those
// names). It records its arguments and environment as JSON in
// "adapter-run.json" beside the name it was started by, then becomes the
// scripted ACP server (fake_acp_server beside this program) with the
// "script.json" found there, logging what it receives to "received.log".
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(argv[0]).parent_path();
    nlohmann::json record = {{"argv", nlohmann::json::array()}, {"env", nlohmann::json::object()}};
    for (int i = 1; i < argc; ++i) record["argv"].push_back(argv[i]);
    for (char** entry = environ; *entry; ++entry) {
        std::string text(*entry);
        const auto eq = text.find('=');
        if (eq != std::string::npos) record["env"][text.substr(0, eq)] = text.substr(eq + 1);
    }
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd)) record["cwd"] = cwd;
    std::ofstream(dir / "adapter-run.json") << record.dump();

    const fs::path server = fs::read_symlink("/proc/self/exe").parent_path() / "fake_acp_server";
    const std::string script = (dir / "script.json").string();
    const std::string log = (dir / "received.log").string();
    std::vector<char*> args = {const_cast<char*>(server.c_str()), const_cast<char*>(script.c_str()),
                               const_cast<char*>(log.c_str()), nullptr};
    ::execv(server.c_str(), args.data());
    return 127;
}
