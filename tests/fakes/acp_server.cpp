// A stand-in for an ACP server (JSON-RPC 2.0, one object per line on its
// standard streams), driven by a JSON script. It appends every line it
// receives, unchanged, to a log file, one per line.
//
// Usage: fake_acp_server <script.json> <log file>
// Started without arguments (as Antigravity's server program, which gets
// none), it takes "acp-script.json" and "acp-received.log" in its working
// folder.
//
// Script (every key optional):
//   "start":     [actions] run before anything is read
//   "methods":   {"<method>": [actions]} run when a request of that method
//                arrives; a method without an entry gets its default reply
//   "on_cancel": [actions] run when session/cancel arrives (default: reply
//                to the waiting prompt with stopReason "cancelled"); []
//                ignores it
//
// Actions:
//   {"reply": "default"}             the method's default result
//   {"reply": {"result": v}}         a result for the current request
//   {"reply": {"error": v}}          an error member exactly as given
//   {"reply_prompt": {"result": v}}  the same for the waiting prompt
//   {"raw": "text"}                  one line as written ("$ID" becomes the
//                                    current request's id)
//   {"line_bytes": n}                one line of n bytes, line feed included,
//                                    written a piece at a time
//   {"repeat": {"times": n, "actions": [actions]}}
//                                    the actions n times over, reading
//                                    nothing meanwhile
//   {"ignore_term": true}            SIGTERM is ignored from now on
//   {"stderr": "text"}               one line on standard error
//   {"update": v}                    session/update with {"sessionId", "update": v}
//   {"request": {"id": v, "method": m, "params": p}, "await": true}
//                                    a request to the client; with "await",
//                                    lines are read (and logged) until its reply
//   {"sleep_ms": n}
//   {"pid_file": "name"}             its process id, written to that file
//   {"exit": n}                      ends the process at once
//
// Defaults: initialize {"protocolVersion": 1, "agentCapabilities": {}},
// session/new {"sessionId": "ses-1"}, session/prompt {"stopReason":
// "end_turn"}, anything else {}.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

json script;
std::ofstream log_file;
json current_id;
std::optional<json> prompt_id;

void write_out(const std::string& line) {
    std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        auto n = ::write(1, text.data() + done, text.size() - done);
        if (n <= 0) std::_Exit(0);
        done += static_cast<std::size_t>(n);
    }
}

void write_line_of(std::uint64_t bytes) {
    const std::string piece(1 << 20, 'x');
    for (std::uint64_t left = bytes > 0 ? bytes - 1 : 0; left > 0;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
        for (std::size_t done = 0; done < n;) {
            auto wrote = ::write(1, piece.data() + done, n - done);
            if (wrote <= 0) std::_Exit(0);
            done += static_cast<std::size_t>(wrote);
        }
        left -= n;
    }
    write_out("");
}

json default_result(const std::string& method) {
    if (method == "initialize") return {{"protocolVersion", 1}, {"agentCapabilities", json::object()}};
    if (method == "session/new") return {{"sessionId", "ses-1"}};
    if (method == "session/prompt") return {{"stopReason", "end_turn"}};
    return json::object();
}

void reply(const json& id, const json& body, const std::string& method) {
    json message = {{"jsonrpc", "2.0"}, {"id", id}};
    if (body.is_string() && body == "default") message["result"] = default_result(method);
    else if (body.contains("error")) message["error"] = body["error"];
    else message["result"] = body.value("result", json());
    write_out(message.dump());
    if (method == "session/prompt") prompt_id.reset();
}

bool read_line(std::string& line) {
    if (!std::getline(std::cin, line)) return false;
    log_file << line << "\n";
    log_file.flush();
    return true;
}

void run_actions(const json& actions, const std::string& method);

void handle_line(const std::string& line) {
    auto message = json::parse(line, nullptr, false);
    if (message.is_discarded() || !message.is_object() || !message.contains("method")) return;
    const std::string method = message["method"].is_string() ? message["method"].get<std::string>() : "";
    const bool is_request = message.contains("id") && !message["id"].is_null();
    if (!is_request) {
        if (method == "session/cancel") {
            if (script.contains("on_cancel")) run_actions(script["on_cancel"], "session/prompt");
            else if (prompt_id) reply(*prompt_id, json{{"result", {{"stopReason", "cancelled"}}}}, "session/prompt");
        }
        return;
    }
    current_id = message["id"];
    if (method == "session/prompt") prompt_id = current_id;
    const auto& methods = script.value("methods", json::object());
    if (methods.contains(method)) run_actions(methods[method], method);
    else reply(current_id, "default", method);
}

void run_actions(const json& actions, const std::string& method) {
    for (const auto& action : actions) {
        if (action.contains("sleep_ms")) std::this_thread::sleep_for(std::chrono::milliseconds(action["sleep_ms"].get<int>()));
        if (action.contains("reply")) reply(current_id, action["reply"], method);
        if (action.contains("reply_prompt") && prompt_id) reply(*prompt_id, action["reply_prompt"], "session/prompt");
        if (action.contains("raw")) {
            std::string text = action["raw"].get<std::string>();
            for (auto at = text.find("$ID"); at != std::string::npos; at = text.find("$ID"))
                text.replace(at, 3, current_id.dump());
            write_out(text);
        }
        if (action.contains("line_bytes")) write_line_of(action["line_bytes"].get<std::uint64_t>());
        if (action.contains("ignore_term")) ::signal(SIGTERM, SIG_IGN);
        if (action.contains("repeat")) {
            const auto& repeat = action["repeat"];
            for (std::uint64_t i = 0, n = repeat.value("times", std::uint64_t{0}); i < n; ++i)
                run_actions(repeat["actions"], method);
        }
        if (action.contains("stderr")) {
            std::fprintf(stderr, "%s\n", action["stderr"].get<std::string>().c_str());
            std::fflush(stderr);
        }
        if (action.contains("update"))
            write_out(json{{"jsonrpc", "2.0"},
                           {"method", "session/update"},
                           {"params", {{"sessionId", "ses-1"}, {"update", action["update"]}}}}
                          .dump());
        if (action.contains("request")) {
            const auto& request = action["request"];
            write_out(json{{"jsonrpc", "2.0"},
                           {"id", request["id"]},
                           {"method", request["method"]},
                           {"params", request.value("params", json::object())}}
                          .dump());
            if (action.value("await", false)) {
                const auto saved = current_id;
                std::string line;
                for (;;) {
                    if (!read_line(line)) std::_Exit(0);
                    auto got = json::parse(line, nullptr, false);
                    if (got.is_object() && !got.contains("method") && got.value("id", json()) == request["id"]) break;
                    handle_line(line);
                }
                current_id = saved;
            }
        }
        if (action.contains("pid_file")) std::ofstream(action["pid_file"].get<std::string>()) << ::getpid() << "\n";
        if (action.contains("exit")) {
            std::fflush(stdout);
            std::_Exit(action["exit"].get<int>());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 || argc > 3) return 2;
    const std::string script_path = argc == 3 ? argv[1] : "acp-script.json";
    const std::string log_path = argc == 3 ? argv[2] : "acp-received.log";
    std::ifstream in(script_path);
    script = json::parse(in, nullptr, false);
    if (script.is_discarded()) return 2;
    log_file.open(log_path, std::ios::app);
    if (script.contains("start")) run_actions(script["start"], "");
    std::string line;
    while (read_line(line)) handle_line(line);
    return 0;
}
