// A stand-in for an agent's own program (Claude Code, Codex, the
// Antigravity CLI), started through a link named after the program in a
// test's PATH folder. It answers from the script "<name>.json" beside the
// link and appends one JSON line per start to "<name>.log" there: the mode,
// arguments, environment, working folder, standard input, and the files
// named by "--mcp-config" and "--settings" as they were while it ran.
//
// An unknown flag, Codex feature or "-c" key is refused as the real program
// refuses it (refuse_the_unknown below).
//
// Script (every key optional):
//   "version":    text: "--version" alone prints it and logs nothing
//                 (without it, "--version" is a run like any other)
//   "status":     {"out": text, "err": text, "exit": n, "sleep_ms": n}
//                 for the sign-in status questions: Claude Code's
//                 `auth status --json`, Codex's `login status` and the
//                 Antigravity CLI's `models`; "out" defaults to a signed-in
//                 answer in the program's own format
//   "initialize": {"response": value (the inner answer), "subtype": text,
//                  "before": [lines], "silent": bool, "sleep_ms": n}
//                 a successful answer without "response" reports an account
//                 on a Claude subscription; a refusal is scripted with a
//                 "response" of its own
//   "runs":       [{"out": [lines], "err": [lines], "exit": n, "sleep_ms": n,
//                   "flood": {"lines": n, "bytes": n},
//                   "line_bytes": n,
//                   "text_flood": {"out": n, "err": n, "bytes": n},
//                   "files": {"relative path": text},
//                   "paced": [{"out": [lines], "sleep_ms": n}]}]
//                 the n-th run answers with runs[n], the last one repeated;
//                 "flood" first prints n assistant lines of Claude's stream,
//                 each a text of about that many bytes that starts with its
//                 number ("000000042 "), as fast as the pipe takes them;
//                 "line_bytes" then prints one line of n bytes 'x' (its
//                 line feed included), a piece at a time;
//                 "text_flood" then prints "out" plain lines on standard
//                 output and "err" on standard error, each about "bytes"
//                 long and starting with its number ("000000042 ");
//                 "files" are written in the working folder first, as an
//                 agent's edits; "paced" parts are printed before "out",
//                 each followed by its pause, as a run that streams its
//                 progress.
//   "signed_out": bool: the program answers as the real one does signed
//                 out, replaying its recorded outputs: the status question,
//                 the logout, the runs (Claude Code's refused stream, Codex's
//                 refused exec) and Codex's rate-limit read
//   "recorded":   the version whose recording is replayed (default below)
//   "rate_limits": value: Codex's app server answers account/rateLimits/read
//                 with this result (without it, the recorded refusal)
//
// The recordings are "<name>-<version>.recorded.json" in tests/fakes,
// captured from the real programs (each says how): the answers replayed
// byte for byte. Signed in, the status answer is the recorded signed-out
// one with loggedIn true and the subscription's method (Claude Code), and
// the initialize answer is the recorded one. `codex app-server` speaks
// JSON-RPC lines as the recorded exchange: initialize, the unsolicited
// notification after "initialized", model/list, account/rateLimits/read.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/cli_auth_status.h"
#include "auth/cli_auth_status_internal.h"

extern char** environ;

namespace savrun::fakes {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void pause_for(const nlohmann::json& part) {
    if (auto ms = part.value("sleep_ms", 0); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

inline void print_lines(const nlohmann::json& lines, std::FILE* to) {
    if (!lines.is_array()) return;
    for (const auto& line : lines) std::fprintf(to, "%s\n", line.is_string() ? line.get<std::string>().c_str() : line.dump().c_str());
    std::fflush(to);
}

inline bool has(const std::vector<std::string>& args, std::string_view flag) {
    for (const auto& arg : args)
        if (arg == flag) return true;
    return false;
}

inline std::string value_after(const std::vector<std::string>& args, std::string_view flag) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == flag) return args[i + 1];
    return {};
}

// The newest recording of each program.
inline std::string default_recorded_version(std::string_view name) {
    if (name == "claude") return "2.1.353";
    if (name == "codex") return "0.177.3";
    return {};
}

// The program's recording, or an empty object when there is none.
inline nlohmann::json recording(std::string_view name, const nlohmann::json& script) {
    const auto version = script.value("recorded", default_recorded_version(name));
    if (version.empty()) return nlohmann::json::object();
    const auto path = std::filesystem::path(SAVRUN_FAKES_DIR) / (std::string(name) + "-" + version + ".recorded.json");
    auto value = nlohmann::json::parse(read_file(path), nullptr, false);
    return value.is_object() ? value : nlohmann::json::object();
}

// One recorded output ({"stdout", "stderr", "exit"}), or null.
inline nlohmann::json recorded_output(const nlohmann::json& recording, std::string_view key) {
    const auto outputs = recording.value("outputs", nlohmann::json::object());
    auto found = outputs.find(std::string(key));
    return found == outputs.end() ? nlohmann::json() : *found;
}

// Prints a recorded output as it was and gives its exit code.
inline int replay(const nlohmann::json& output) {
    const auto out = output.value("stdout", "");
    const auto err = output.value("stderr", "");
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    std::fwrite(err.data(), 1, err.size(), stderr);
    std::fflush(stderr);
    return output.value("exit", 0);
}

// What the program prints when it is signed in.
inline std::string signed_in_answer(std::string_view name, const nlohmann::json& recorded) {
    if (name == "codex") return "Logged in using ChatGPT\n";
    if (name == "agy") return "gemini-3-pro  Gemini 3 Pro\nclaude-sonnet-4-5  Claude Sonnet 4.5\n";
    // Claude Code's own layout (two-space indented JSON), signed in.
    auto status = nlohmann::json::parse(recorded_output(recorded, "auth status signed out").value("stdout", "{}"),
                                        nullptr, false);
    if (!status.is_object()) status = nlohmann::json::object();
    status["loggedIn"] = true;
    status["authMethod"] = std::string(auth::kClaudeSubscriptionMethod);
    status["apiProvider"] = "firstParty";
    return status.dump(2) + "\n";
}

// `codex app-server`: answers each JSON-RPC line of standard input from the
// recording until the input ends.
inline int codex_app_server(const nlohmann::json& recorded, const nlohmann::json& script) {
    const auto exchange = recorded.value("app-server", nlohmann::json::object());
    const auto answer = [&](const char* method, const nlohmann::json& id) {
        const auto lines = exchange.value(method, nlohmann::json::array());
        if (lines.empty()) return nlohmann::json{{"id", id}, {"error", {{"code", -32601}, {"message", "method not found"}}}};
        auto line = lines.front();
        line["id"] = id;
        return line;
    };
    const auto send = [](const nlohmann::json& line) {
        std::printf("%s\n", line.dump().c_str());
        std::fflush(stdout);
    };
    for (std::string text; std::getline(std::cin, text);) {
        auto message = nlohmann::json::parse(text, nullptr, false);
        if (!message.is_object() || !message.contains("method")) continue;
        const auto method = message.value("method", "");
        if (!message.contains("id")) {
            if (method == "initialized")
                for (const auto& line : exchange.value("after initialized", nlohmann::json::array())) send(line);
            continue;
        }
        const auto& id = message["id"];
        if (method == "account/rateLimits/read" && script.contains("rate_limits"))
            send({{"id", id}, {"result", script["rate_limits"]}});
        else if (method == "initialize" || method == "model/list" || method == "account/rateLimits/read")
            send(answer(method.c_str(), id));
        else
            send({{"id", id}, {"error", {{"code", -32601}, {"message", "method not found"}}}});
    }
    return 0;
}

// What the real programs refuse, as they refuse it (their recorded
// outputs): a flag Claude Code or Codex does not know, a Codex feature
// name it does not have, a "-c" key that is no field of its configuration.
// The flags known are those Savrun gives; a flag's value is not a flag.
inline std::optional<int> refuse_the_unknown(std::string_view name, const std::vector<std::string>& args) {
    const auto replay_with = [](std::string_view file, std::string_view key, std::string_view recorded_word,
                                std::string_view word) {
        const auto path = std::filesystem::path(SAVRUN_FAKES_DIR) / std::string(file);
        auto output = recorded_output(nlohmann::json::parse(read_file(path), nullptr, false), key);
        auto err = output.value("stderr", std::string());
        for (auto at = err.find(recorded_word); at != std::string::npos; at = err.find(recorded_word, at + word.size()))
            err.replace(at, recorded_word.size(), word);
        output["stderr"] = err;
        return replay(output);
    };
    if (name == "claude") {
        static const std::vector<std::string> kValued = {
            "--output-format", "--input-format", "--setting-sources", "--settings", "--permission-mode",
            "--tools", "--mcp-config", "--add-dir", "--allowedTools", "--disallowedTools", "--model", "--effort",
            "--resume"};
        static const std::vector<std::string> kPlain = {"-p", "--print", "--verbose", "--strict-mcp-config",
                                                        "--no-session-persistence", "--disable-slash-commands",
                                                        "--version", "--json", "--claudeai", "--help"};
        for (std::size_t i = 0; i < args.size(); ++i) {
            const auto& arg = args[i];
            if (!arg.starts_with("-") || arg == "-") continue;
            if (std::find(kValued.begin(), kValued.end(), arg) != kValued.end()) {
                ++i;
                continue;
            }
            if (std::find(kPlain.begin(), kPlain.end(), arg) != kPlain.end()) continue;
            return replay_with("claude-2.1.358.recorded.json", "an unknown flag", "--no-such-flag", arg);
        }
        return std::nullopt;
    }
    if (name != "codex") return std::nullopt;
    static const std::vector<std::string> kValued = {"--color", "-s", "--sandbox", "-c", "--config", "-m",
                                                     "--model", "--disable", "--enable"};
    static const std::vector<std::string> kPlain = {"--skip-git-repo-check", "--json", "--ignore-user-config",
                                                    "--ignore-rules", "--version", "--device-auth", "--help"};
    // The first segment of every configuration field Savrun sets.
    static const std::vector<std::string> kFields = {"sandbox_mode", "windows", "approval_policy", "mcp_servers",
                                                     "skills", "web_search", "project_doc_max_bytes",
                                                     "model_reasoning_effort", "model"};
    const auto recorded = recording("codex", nlohmann::json::object());
    std::vector<std::string> features;
    {
        std::istringstream lines(recorded_output(recorded, "features list").value("stdout", std::string()));
        for (std::string line; std::getline(lines, line);)
            if (auto end = line.find(' '); end != 0 && !line.empty()) features.push_back(line.substr(0, end));
    }
    const bool in_exec = !args.empty() && args.front() == "exec";
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& arg = args[i];
        if (!arg.starts_with("-") || arg == "-") continue;
        if (std::find(kPlain.begin(), kPlain.end(), arg) != kPlain.end()) continue;
        if (std::find(kValued.begin(), kValued.end(), arg) == kValued.end())
            return replay_with("codex-0.177.3.recorded.json",
                               in_exec ? "exec with an unknown flag" : "an unknown flag before the command",
                               in_exec ? "--no-such-flag" : "--no-such-top", arg);
        if (i + 1 >= args.size()) break;
        const auto& value = args[++i];
        if ((arg == "--disable" || arg == "--enable") &&
            std::find(features.begin(), features.end(), value) == features.end())
            return replay_with("codex-0.177.3.recorded.json", "exec with an unknown feature", "no_such_feature", value);
        if (arg == "-c" || arg == "--config") {
            const auto key = value.substr(0, value.find('='));
            const auto field = key.substr(0, key.find('.'));
            if (std::find(kFields.begin(), kFields.end(), field) == kFields.end())
                return replay_with("codex-0.177.3.recorded.json", "exec with an unknown -c key", "no_such_key", key);
        }
    }
    return std::nullopt;
}

inline int fake_agent_main(const char* name, int argc, char** argv) {
    const auto dir = std::filesystem::path(argv[0]).parent_path();
    const std::vector<std::string> args(argv + 1, argv + argc);
    nlohmann::json script = nlohmann::json::object();
    if (auto text = read_file(dir / (std::string(name) + ".json")); !text.empty())
        script = nlohmann::json::parse(text, nullptr, false);
    if (!script.is_object()) script = nlohmann::json::object();

    if (auto refused = refuse_the_unknown(name, args)) return *refused;
    if (args == std::vector<std::string>{"--version"} && script.contains("version")) {
        std::printf("%s\n", script["version"].is_string() ? script["version"].get<std::string>().c_str() : "");
        return 0;
    }
    const auto recorded = recording(name, script);
    const bool signed_out = script.value("signed_out", false);
    std::string mode = "run";
    if (args == std::vector<std::string>{"auth", "status", "--json"} ||
        args == std::vector<std::string>{"login", "status"} || args == std::vector<std::string>{"models"})
        mode = "status";
    else if (has(args, "--no-session-persistence")) mode = "initialize";
    else if (std::string_view(name) == "codex" && !args.empty() && args.front() == "app-server") mode = "app-server";
    const bool logout = args == std::vector<std::string>{"auth", "logout"} || args == std::vector<std::string>{"logout"};

    std::string input;
    if (mode == "run") {
        input.assign(std::istreambuf_iterator<char>(std::cin), {});
    } else if (mode == "initialize") {
        std::getline(std::cin, input);
    }

    const auto log_path = dir / (std::string(name) + ".log");
    std::size_t earlier_runs = 0;
    {
        std::istringstream lines(read_file(log_path));
        for (std::string line; std::getline(lines, line);)
            if (line.find("\"mode\":\"run\"") != std::string::npos) ++earlier_runs;
    }
    nlohmann::json record = {{"mode", mode}, {"args", args}, {"stdin", input}};
    nlohmann::json env = nlohmann::json::object();
    for (char** entry = environ; *entry; ++entry) {
        std::string text(*entry);
        const auto eq = text.find('=');
        if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
    }
    record["env"] = env;
    record["cwd"] = std::filesystem::current_path().string();
    nlohmann::json files = nlohmann::json::object();
    for (auto flag : {"--mcp-config", "--settings"})
        if (auto path = value_after(args, flag); !path.empty() && path.front() == '/') files[path] = read_file(path);
    record["files"] = files;
    {
        std::ofstream log(log_path, std::ios::app);
        log << record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    }

    if (mode == "status") {
        const auto part = script.value("status", nlohmann::json::object());
        pause_for(part);
        if (signed_out && !part.contains("out"))
            return replay(recorded_output(recorded, std::string_view(name) == "codex" ? "login status signed out"
                                                                                     : "auth status signed out"));
        if (part.contains("out")) std::printf("%s\n", part["out"].get<std::string>().c_str());
        else std::printf("%s", signed_in_answer(name, recorded).c_str());
        std::fprintf(stderr, "%s", part.value("err", "").c_str());
        return part.value("exit", 0);
    }
    if (mode == "app-server") return codex_app_server(recorded, signed_out ? nlohmann::json::object() : script);
    if (mode == "initialize") {
        const auto part = script.value("initialize", nlohmann::json::object());
        print_lines(part.value("before", nlohmann::json::array()), stdout);
        pause_for(part);
        if (part.value("silent", false)) return 0;
        if (!part.contains("response") && !part.contains("subtype") && !part.contains("before")) {
            // The recorded answer, its leading line included: Claude Code's
            // initialize answer, and signed out its usage answer.
            auto request = nlohmann::json::parse(input, nullptr, false);
            const auto subtype = request.is_object() && request.contains("request") && request["request"].is_object()
                                     ? request["request"].value("subtype", "")
                                     : std::string();
            const char* key = subtype == "initialize"              ? "initialize signed out"
                              : subtype == "get_usage" && signed_out ? "get_usage signed out"
                                                                     : nullptr;
            if (auto output = key ? recorded_output(recorded, key) : nlohmann::json(); output.is_object())
                return replay(output);
        }
        nlohmann::json inner = {{"subtype", part.value("subtype", "success")}, {"request_id", "savrun-initialize"}};
        if (part.contains("response")) inner["response"] = part["response"];
        else if (inner["subtype"] == "success") inner["response"] = {{"account", {{"apiProvider", "firstParty"}}}};
        std::printf("%s\n", nlohmann::json{{"type", "control_response"}, {"response", inner}}.dump().c_str());
        std::fflush(stdout);
        return 0;
    }
    if (signed_out) {
        if (logout)
            return replay(recorded_output(recorded, std::string_view(name) == "codex" ? "logout without a session"
                                                                                     : "auth logout without a session"));
        return replay(recorded_output(recorded, std::string_view(name) == "codex" ? "exec signed out" : "run signed out"));
    }
    const auto runs = script.value("runs", nlohmann::json::array());
    const auto part = runs.empty() ? nlohmann::json::object() : runs[std::min(earlier_runs, runs.size() - 1)];
    if (auto files = part.find("files"); files != part.end() && files->is_object()) {
        for (const auto& [path, text] : files->items()) {
            const auto target = std::filesystem::current_path() / path;
            std::filesystem::create_directories(target.parent_path());
            std::ofstream(target, std::ios::binary) << (text.is_string() ? text.get<std::string>() : text.dump());
        }
    }
    if (auto flood = part.find("flood"); flood != part.end() && flood->is_object()) {
        const auto lines = flood->value("lines", 0);
        const auto bytes = flood->value("bytes", std::size_t{200});
        const std::string head = R"({"type":"assistant","message":{"content":[{"type":"text","text":")";
        const std::string tail = R"("}]}})";
        const std::string filler(bytes > head.size() + tail.size() + 10 ? bytes - head.size() - tail.size() - 10 : 0, 'x');
        char number[16];
        for (int i = 0; i < lines; ++i) {
            std::snprintf(number, sizeof number, "%09d ", i);
            std::string line = head + number + filler + tail + "\n";
            std::fwrite(line.data(), 1, line.size(), stdout);
        }
        std::fflush(stdout);
    }
    if (auto bytes = part.value("line_bytes", std::uint64_t{0}); bytes > 0) {
        const std::string piece(1 << 20, 'x');
        for (std::uint64_t left = bytes - 1; left > 0;) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
            std::fwrite(piece.data(), 1, n, stdout);
            left -= n;
        }
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    if (auto flood = part.find("text_flood"); flood != part.end() && flood->is_object()) {
        const std::string filler(std::max<std::size_t>(flood->value("bytes", std::size_t{200}), 11) - 11, 'z');
        for (auto [key, to] : {std::pair{"out", stdout}, std::pair{"err", stderr}}) {
            const auto lines = flood->value(key, 0);
            for (int i = 0; i < lines; ++i) std::fprintf(to, "%09d %s\n", i, filler.c_str());
            std::fflush(to);
        }
    }
    for (const auto& paced : part.value("paced", nlohmann::json::array())) {
        if (!paced.is_object()) continue;
        print_lines(paced.value("out", nlohmann::json::array()), stdout);
        pause_for(paced);
    }
    print_lines(part.value("out", nlohmann::json::array()), stdout);
    print_lines(part.value("err", nlohmann::json::array()), stderr);
    pause_for(part);
    return part.value("exit", 0);
}

}  // namespace savrun::fakes
