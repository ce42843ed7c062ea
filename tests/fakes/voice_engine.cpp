// A stand-in for the voice engine, started by the meeting commands with the
// cleared child environment. It takes "--motor-voz" like the real one and
// carries out the lines of $HOME/fake_voice_engine.txt in order:
//   order            reads one line of standard input and appends it to
//                    $HOME/fake_voice_engine.orders
//   orders           the same for every line until standard input ends
//   out TEXT         TEXT and a line feed on standard output
//   err TEXT         TEXT and a line feed on standard error
//   big N            a line of N bytes 'x' on standard output
//   flood N          N short JSON lines on standard output
//   sleep MS         sleeps
//   exit N           ends with status N at once
// Without the file it reads one order and ends with status 0.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string home_file(const char* name) {
    const char* home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/" + name;
}

void write_fd(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const auto n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

bool record_order() {
    std::string line;
    if (!std::getline(std::cin, line)) return false;
    std::ofstream(home_file("fake_voice_engine.orders"), std::ios::app) << line << "\n";
    return true;
}

}  // namespace

int main() {
    std::vector<std::string> script;
    {
        std::ifstream in(home_file("fake_voice_engine.txt"));
        for (std::string line; std::getline(in, line);) script.push_back(line);
    }
    if (script.empty()) script = {"order"};
    for (const auto& step : script) {
        const auto space = step.find(' ');
        const std::string verb = step.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : step.substr(space + 1);
        if (verb == "order") {
            record_order();
        } else if (verb == "orders") {
            while (record_order()) {
            }
        } else if (verb == "out") {
            write_fd(1, rest + "\n");
        } else if (verb == "err") {
            write_fd(2, rest + "\n");
        } else if (verb == "big") {
            write_fd(1, std::string(std::stoul(rest), 'x') + "\n");
        } else if (verb == "flood") {
            const auto count = std::stoul(rest);
            for (unsigned long i = 0; i < count; ++i) write_fd(1, "{\"evento\":\"nivel\",\"n\":" + std::to_string(i) + "}\n");
        } else if (verb == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoul(rest)));
        } else if (verb == "exit") {
            return std::stoi(rest);
        }
    }
    return 0;
}
