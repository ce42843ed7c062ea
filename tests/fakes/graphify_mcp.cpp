// A stand-in for the code map's MCP server, installed by the tests as
// "graphify-mcp". It speaks JSON-RPC lines on its standard streams as
// "$HOME/graphify-mcp-fake.json" tells:
//   "mode": "answer" (default: replies to "initialize" and "tools/list"),
//           "logs" (a line that is not JSON and a notification before each
//           reply), "error" (a JSON-RPC error for "tools/list"),
//           "missing" (writes "Error: mcp not installed" on standard error
//           and exits 1 at once) or "silent" (writes "stderr" and never
//           answers)
//   "tools": the "tools" array of the reply (default: three named tools, one
//           without a name and one with a numeric name)
//   "stderr": text written on standard error before anything else
//   "grandchild": true leaves a sleeping child in its process group
// Every start appends its arguments, working folder, PYTHONIOENCODING and
// the pids it and its child have as one JSON line to
// "$HOME/graphify-mcp-calls.jsonl".
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "home_control.h"

namespace fs = std::filesystem;

namespace {

void reply(const nlohmann::json& message) {
    std::cout << message.dump() << "\n" << std::flush;
}

nlohmann::json default_tools() {
    return nlohmann::json::parse(
        R"([{"name":"query_graph","description":"Pregunta"},{"name":"get_node"},{"description":"sin nombre"},)"
        R"({"name":7},{"name":"shortest_path"}])");
}

}  // namespace

int main(int argc, char** argv) {
    const char* home = std::getenv("HOME");
    if (!home) return 70;
    const nlohmann::json control = read_home_control(home, "graphify-mcp-fake.json");
    const std::string mode = control.value("mode", std::string("answer"));

    nlohmann::json call = {{"args", nlohmann::json::array()}, {"pids", {::getpid()}}};
    for (int i = 1; i < argc; ++i) call["args"].push_back(argv[i]);
    std::error_code ec;
    call["cwd"] = fs::current_path(ec).string();
    const char* encoding = std::getenv("PYTHONIOENCODING");
    call["PYTHONIOENCODING"] = encoding ? encoding : "";
    if (control.value("grandchild", false)) {
        const pid_t child = ::fork();
        if (child == 0) {
            std::this_thread::sleep_for(std::chrono::minutes(10));
            ::_exit(0);
        }
        call["pids"].push_back(child);
    }
    std::ofstream(fs::path(home) / "graphify-mcp-calls.jsonl", std::ios::app) << call.dump() << "\n";

    const std::string err = control.value("stderr", std::string());
    std::fwrite(err.data(), 1, err.size(), stderr);
    std::fflush(stderr);
    if (mode == "missing") {
        std::fputs("Error: mcp not installed\n", stderr);
        return 1;
    }
    if (mode == "silent") {
        std::this_thread::sleep_for(std::chrono::minutes(10));
        return 0;
    }
    const nlohmann::json tools = control.contains("tools") ? control["tools"] : default_tools();
    for (std::string line; std::getline(std::cin, line);) {
        const auto request = nlohmann::json::parse(line, nullptr, false);
        if (!request.is_object() || !request.contains("id")) continue;
        if (mode == "logs") {
            std::cout << "graphify-mcp: cargando el mapa…\n";
            reply({{"jsonrpc", "2.0"}, {"method", "notifications/message"}, {"params", {{"level", "info"}}}});
        }
        const std::string method = request.value("method", std::string());
        if (method == "initialize") {
            reply({{"jsonrpc", "2.0"},
                   {"id", request["id"]},
                   {"result",
                    {{"protocolVersion", "2025-06-18"},
                     {"capabilities", {{"tools", nlohmann::json::object()}}},
                     {"serverInfo", {{"name", "graphify"}, {"version", "0.9.61"}}}}}});
        } else if (method == "tools/list" && mode == "error") {
            reply({{"jsonrpc", "2.0"}, {"id", request["id"]}, {"error", {{"code", -32603}, {"message", "sin mapa"}}}});
        } else if (method == "tools/list") {
            reply({{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", {{"tools", tools}}}});
        }
    }
    return 0;
}
