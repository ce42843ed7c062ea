// A stand-in for the GitHub CLI, copied by the tests into an install folder
// as "gh". It answers the calls the pull-request code makes in gh's own
// formats, as told by "gh-fake.json" beside it:
//   "auth":    exit code of "auth status" (0 signed in, 1 or 4 not)
//   "view":    {"exit", "out"} of "pr view" (default: exit 1, no pull request)
//   "list":    {"exit", "out"} of "pr list" (default: exit 0, "[]")
//   "create":  {"exit", "out"} of "pr create" (default: the address of pull 7)
//   "api":     {"exit", "out"} of "api" (default: the ref read from "bare")
//   "bare":    the bare repository that stands for GitHub's copy
//   "hang":    the sub-command ("auth", "view", "list", "api", "create") that
//              sleeps 15 s before answering
//   "sleepMs": a pause of every call before it answers
//   "onCall":  {sub-command: shell command} run before answering
// Every call appends one JSON line to "gh-calls.jsonl" beside it: its
// arguments, a few variables, and for "pr create" the body file's content
// and the modes of the file and its folder; "end" lines mark the ends of
// "pr create" calls.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

std::string folder_of_self() {
    char buffer[4096];
    const auto n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return ".";
    std::string path(buffer, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/'));
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string mode_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "none";
    char text[8];
    std::snprintf(text, sizeof text, "%o", st.st_mode & 0777);
    return text;
}

std::string env_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value ? value : fallback;
}

std::string run_for_output(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::string percent_decode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string arg_after(const std::vector<std::string>& args, const std::string& flag) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == flag) return args[i + 1];
    return {};
}

int answer(const nlohmann::json& spec, int exit_code, const std::string& out, const std::string& err = {}) {
    if (spec.is_object()) {
        exit_code = spec.value("exit", exit_code);
        const std::string given = spec.value("out", out);
        std::fwrite(given.data(), 1, given.size(), stdout);
    } else {
        std::fwrite(out.data(), 1, out.size(), stdout);
    }
    if (!err.empty() && exit_code != 0) std::fprintf(stderr, "%s\n", err.c_str());
    return exit_code;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = folder_of_self();
    const std::vector<std::string> args(argv + 1, argv + argc);
    nlohmann::json config = nlohmann::json::object();
    if (auto text = slurp(folder + "/gh-fake.json"); !text.empty()) config = nlohmann::json::parse(text);

    std::string sub = "other";
    if (args.size() >= 2 && args[0] == "auth" && args[1] == "status") sub = "auth";
    if (args.size() >= 2 && args[0] == "pr") sub = args[1];
    if (!args.empty() && args[0] == "api") sub = "api";

    nlohmann::json record = {{"args", args},
                             {"GH_REPO", env_or("GH_REPO", "")},
                             {"GH_HOST", env_or("GH_HOST", "")},
                             {"GH_PROMPT_DISABLED", env_or("GH_PROMPT_DISABLED", "")},
                             {"GH_PAGER", env_or("GH_PAGER", "(unset)")},
                             {"NO_COLOR", env_or("NO_COLOR", "")},
                             {"XDG_CONFIG_HOME", env_or("XDG_CONFIG_HOME", "(unset)")},
                             {"PATH", env_or("PATH", "")}};
    if (sub == "create") {
        const auto body = arg_after(args, "--body-file");
        record["body"] = slurp(body);
        record["bodyMode"] = mode_of(body);
        record["dirMode"] = mode_of(body.substr(0, body.rfind('/')));
    }
    std::ofstream(folder + "/gh-calls.jsonl", std::ios::app) << record.dump() << "\n";

    if (config.contains("onCall") && config["onCall"].contains(sub))
        (void)!std::system(config["onCall"][sub].get<std::string>().c_str());
    if (config.value("hang", "") == sub) std::this_thread::sleep_for(std::chrono::seconds(15));
    if (const int pause = config.value("sleepMs", 0); pause > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));

    int code = 0;
    if (sub == "auth") {
        code = config.value("auth", 0);
        if (code == 0)
            std::fprintf(stderr, "github.com\n  ✓ Logged in to github.com account prueba (keyring)\n");
        else
            std::fprintf(stderr, "You are not logged into any GitHub hosts. To log in, run: gh auth login\n");
    } else if (sub == "view") {
        code = answer(config.value("view", nlohmann::json()), 1, "",
                      "no pull requests found for branch \"" + (args.empty() ? "" : args.back()) + "\"");
    } else if (sub == "list") {
        code = answer(config.value("list", nlohmann::json()), 0, "[]\n");
    } else if (sub == "create") {
        code = answer(config.value("create", nlohmann::json()), 0, "https://github.com/owner/name/pull/7\n");
        std::ofstream(folder + "/gh-calls.jsonl", std::ios::app) << "{\"end\":\"create\"}\n";
    } else if (sub == "api") {
        // repos/<owner>/<name>/git/ref/heads/<base>
        const std::string path = args.empty() ? "" : args.back();
        const auto at = path.find("/git/ref/heads/");
        const auto base = at == std::string::npos ? "" : percent_decode(path.substr(at + 15));
        const auto sha = run_for_output("/usr/bin/git --git-dir='" + config.value("bare", "") +
                                        "' rev-parse --verify --quiet 'refs/heads/" + base + "^{commit}'");
        std::string out;
        int exit_code = 0;
        if (sha.empty()) {
            out = R"({"message":"Not Found","documentation_url":"https://docs.github.com/rest/git/refs#get-a-reference","status":"404"})";
            exit_code = 1;
        } else {
            const auto repo = path.substr(6, at == std::string::npos ? 0 : at - 6);
            out = nlohmann::json{{"ref", "refs/heads/" + base},
                                 {"node_id", "REF_kwDOAAAAAA"},
                                 {"url", "https://api.github.com/repos/" + repo + "/git/refs/heads/" + base},
                                 {"object",
                                  {{"sha", sha},
                                   {"type", "commit"},
                                   {"url", "https://api.github.com/repos/" + repo + "/git/commits/" + sha}}}}
                      .dump();
        }
        code = answer(config.value("api", nlohmann::json()), exit_code, out + "\n", "gh: Not Found (HTTP 404)");
    } else {
        std::fprintf(stderr, "unknown command\n");
        code = 1;
    }
    std::fflush(stdout);
    return code;
}
