// Stands in for an agent's program (Claude Code, Codex) talking JSON lines
// over its standard streams. Copied into a test folder under the agent's
// program name; it follows the script in "<its path>.scenario" and appends
// what it receives to "<its path>.record". Script lines:
//   print TEXT     TEXT and "\n" on standard output
//   read           one line of standard input, recorded as "in LINE"
//                  ("eof" when the input has ended)
//   sleep MS       sleeps
//   flood N        JSON noise lines on standard output, N bytes or a
//                  little more (whole lines)
//   bad-utf8       a line that is not UTF-8
//   grandchild     forks a sleeper that stays in the group, recorded as
//                  "grandchild PID"
//   exit CODE      ends with that status
// Every argument is recorded first as "arg VALUE". Without "exit" the
// program waits for the end of its input and then exits with status 0.
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

namespace {

std::string g_record;

void record(const std::string& line) {
    std::ofstream out(g_record, std::ios::app);
    out << line << "\n";
}

void emit(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(1, text.data() + done, text.size() - done);
        if (n <= 0) std::exit(3);
        done += static_cast<std::size_t>(n);
    }
}

bool read_line(std::string& line) {
    line.clear();
    char c;
    for (;;) {
        ssize_t n = ::read(0, &c, 1);
        if (n <= 0) return !line.empty();
        if (c == '\n') return true;
        line.push_back(c);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string self = argv[0];
    g_record = self + ".record";
    for (int i = 1; i < argc; ++i) record(std::string("arg ") + argv[i]);
    std::ifstream script(self + ".scenario");
    std::string step;
    while (std::getline(script, step)) {
        const auto space = step.find(' ');
        const std::string verb = step.substr(0, space);
        const std::string rest = space == std::string::npos ? std::string() : step.substr(space + 1);
        if (verb == "print") {
            emit(rest + "\n");
        } else if (verb == "read") {
            std::string line;
            record(read_line(line) ? "in " + line : "eof");
        } else if (verb == "sleep") {
            ::usleep(static_cast<useconds_t>(std::atoi(rest.c_str())) * 1000);
        } else if (verb == "flood") {
            const std::string noise = "{\"type\":\"noise\",\"pad\":\"" + std::string(990, 'x') + "\"}\n";
            long left = std::atol(rest.c_str());
            for (; left > 0; left -= static_cast<long>(noise.size())) emit(noise);
        } else if (verb == "bad-utf8") {
            emit("{\"type\":\"\xff\xfe\"}\n");
        } else if (verb == "grandchild") {
            pid_t pid = ::fork();
            if (pid == 0) {
                ::close(1);
                for (int i = 0; i < 600; ++i) ::usleep(100000);
                ::_exit(0);
            }
            record("grandchild " + std::to_string(pid));
        } else if (verb == "exit") {
            return std::atoi(rest.c_str());
        }
    }
    std::string line;
    while (read_line(line)) record("in " + line);
    return 0;
}
