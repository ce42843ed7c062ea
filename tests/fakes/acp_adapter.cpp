// A stand-in for an ACP adapter as Savrun starts it: npx, or an installed
// build such as vibe-acp or opencode (tests link or copy it under those
// names). It records its arguments and environment as JSON in
// "adapter-run.json" beside the name it was started by, then becomes the
// scripted ACP server (fake_acp_server beside this program) with the
// "script.json" found there, logging what it receives to "received.log".
//
// Started as Qwen Code (npx with "@qwen-code/qwen-code@<version>"), it keeps
// the real program's rule (tests/fakes/qwen-0.24.4.recorded.json): the
// provider is taken from the environment only when OPENAI_API_KEY,
// OPENAI_MODEL (or QWEN_MODEL) and OPENAI_BASE_URL are all set, or when
// "--auth-type=openai" is given; otherwise authenticate and session/new get
// the recorded refusals, with the recorded dumps on standard error.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

bool set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

bool is_qwen(const std::vector<std::string>& args) {
    for (const auto& arg : args)
        if (arg.starts_with("@qwen-code/qwen-code@")) return true;
    return false;
}

bool qwen_takes_its_provider(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i)
        if (args[i] == "--auth-type=openai" || (args[i] == "--auth-type" && i + 1 < args.size() && args[i + 1] == "openai"))
            return true;
    return set("OPENAI_API_KEY") && (set("OPENAI_MODEL") || set("QWEN_MODEL")) && set("OPENAI_BASE_URL");
}

// The script with Qwen Code's recorded refusals in place of authenticate and
// session/new.
nlohmann::json qwen_refusing(nlohmann::json script) {
    std::ifstream in(std::filesystem::path(SAVRUN_FAKES_DIR) / "qwen-0.24.4.recorded.json");
    const auto outputs = nlohmann::json::parse(in, nullptr, false).at("outputs");
    const auto refusal = [](const nlohmann::json& output) {
        nlohmann::json actions = nlohmann::json::array();
        std::string text = output.value("stderr", "");
        for (std::size_t at = 0; at < text.size();) {
            const auto end = text.find('\n', at);
            actions.push_back({{"stderr", text.substr(at, end - at)}});
            at = end == std::string::npos ? text.size() : end + 1;
        }
        actions.push_back({{"reply", {{"error", output.at("error")}}}});
        return actions;
    };
    if (!script.is_object()) script = nlohmann::json::object();
    script["methods"]["authenticate"] = refusal(outputs.at("authenticate without the provider's environment"));
    script["methods"]["session/new"] = refusal(outputs.at("session/new unauthenticated"));
    return script;
}

}  // namespace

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
    std::string script = (dir / "script.json").string();
    const std::vector<std::string> given(argv + 1, argv + argc);
    if (is_qwen(given) && !qwen_takes_its_provider(given)) {
        std::ifstream in(script);
        const auto refusing = qwen_refusing(nlohmann::json::parse(in, nullptr, false));
        script = (dir / "script-qwen-refusing.json").string();
        std::ofstream(script) << refusing.dump();
    }
    const std::string log = (dir / "received.log").string();
    std::vector<char*> args = {const_cast<char*>(server.c_str()), const_cast<char*>(script.c_str()),
                               const_cast<char*>(log.c_str()), nullptr};
    ::execv(server.c_str(), args.data());
    return 127;
}
