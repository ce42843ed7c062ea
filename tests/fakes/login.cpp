// Stands in for an agent's sign-in program (claude, codex, muse, agy),
// started through a copy named after the program in a test's PATH folder.
// It appends to "<name>.log" beside it one JSON line at its start (its
// arguments, environment and working folder) and one per input it reads,
// then follows the script "<name>.login.json" beside it:
//   {"steps": [step…], "exit": n}
// where a step is one of
//   {"out": text} / {"err": text}  the bytes, unbuffered, no line end added
//   {"sleep_ms": n}
//   {"read_line": true}            one line of standard input, logged as "line"
//   {"raw": true} / {"cooked": true}  its terminal in raw mode (no echo, no
//                                  line editing) / back as it was
//   {"read_reply": ms}             every byte that arrives within ms, logged
//                                  as "reply"
//   {"stty_size": true}            runs `stty size` on its own terminal
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

std::filesystem::path g_log;

void log_record(const nlohmann::json& record) {
    std::ofstream(g_log, std::ios::app) << record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                                        << "\n";
}

void put(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

std::string read_line() {
    std::string line;
    char c;
    while (::read(0, &c, 1) == 1) {
        line += c;
        if (c == '\n' || c == '\r') break;
    }
    return line;
}

termios g_cooked{};

void make_raw() {
    if (::tcgetattr(0, &g_cooked) != 0) return;
    termios raw = g_cooked;
    ::cfmakeraw(&raw);
    ::tcsetattr(0, TCSANOW, &raw);
}

std::string read_reply(int ms) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd in{0, POLLIN, 0};
        if (::poll(&in, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[64];
        auto n = ::read(0, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path self(argv[0]);
    const auto dir = self.parent_path();
    const auto name = self.filename().string();
    g_log = dir / (name + ".log");

    nlohmann::json env = nlohmann::json::object();
    for (char** entry = environ; *entry; ++entry) {
        std::string text(*entry);
        const auto eq = text.find('=');
        if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
    }
    log_record({{"args", std::vector<std::string>(argv + 1, argv + argc)},
                {"env", env},
                {"cwd", std::filesystem::current_path().string()}});

    auto script = nlohmann::json::parse(read_file(dir / (name + ".login.json")), nullptr, false);
    if (!script.is_object()) script = nlohmann::json::object();
    for (const auto& step : script.value("steps", nlohmann::json::array())) {
        if (step.contains("out")) put(1, step["out"].get<std::string>());
        if (step.contains("err")) put(2, step["err"].get<std::string>());
        if (step.contains("sleep_ms"))
            std::this_thread::sleep_for(std::chrono::milliseconds(step["sleep_ms"].get<int>()));
        if (step.contains("raw")) make_raw();
        if (step.contains("cooked")) ::tcsetattr(0, TCSANOW, &g_cooked);
        if (step.contains("read_line")) log_record({{"line", read_line()}});
        if (step.contains("read_reply")) log_record({{"reply", read_reply(step["read_reply"].get<int>())}});
        if (step.contains("stty_size")) std::system("stty size");
    }
    return script.value("exit", 0);
}
