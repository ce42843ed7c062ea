// A child program for process tests. It carries out its arguments in order:
//   --print TEXT           a line on standard output
//   --stderr TEXT          a line on standard error
//   --sleep MS             sleeps
//   --grandchild           forks a child that stays in the group and sleeps;
//                          prints "grandchild <pid>"
//   --setsid-grandchild    forks a child that leaves the group with setsid
//                          and forks one of its own; prints "setsid <pid>"
//                          and "setsid-child <pid>"
//   --orphan-grandchild    forks a child that forks a sleeper in the group
//                          and exits at once, so the sleeper loses its
//                          parent; prints "orphan <pid>"
//   --exit CODE            ends with that status
// Without --exit it ends with status 0 after the last argument.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void say(const std::string& line) {
    std::string text = line + "\n";
    (void)!::write(1, text.data(), text.size());
}

[[noreturn]] void sleep_forever() {
    for (;;) ::pause();
}

// The caller learns the pid only once the process really runs.
void report(const char* what, pid_t pid) { say(std::string(what) + " " + std::to_string(pid)); }

void setsid_grandchild() {
    int ready[2];
    if (::pipe(ready) != 0) std::exit(90);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::setsid();
        pid_t inner = ::fork();
        if (inner == 0) sleep_forever();
        report("setsid-child", inner);
        (void)!::write(ready[1], "x", 1);
        sleep_forever();
    }
    ::close(ready[1]);
    char c;
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
    report("setsid", pid);
}

void orphan_grandchild() {
    int ready[2];
    if (::pipe(ready) != 0) std::exit(90);
    pid_t middle = ::fork();
    if (middle == 0) {
        ::close(ready[0]);
        pid_t sleeper = ::fork();
        if (sleeper == 0) sleep_forever();
        report("orphan", sleeper);
        (void)!::write(ready[1], "x", 1);
        std::_Exit(0);
    }
    ::close(ready[1]);
    char c;
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
    ::waitpid(middle, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) std::exit(91);
            return argv[++i];
        };
        if (arg == "--print") {
            say(next());
        } else if (arg == "--stderr") {
            std::string text = next() + "\n";
            (void)!::write(2, text.data(), text.size());
        } else if (arg == "--sleep") {
            ::usleep(static_cast<useconds_t>(std::stoul(next()) * 1000));
        } else if (arg == "--grandchild") {
            pid_t pid = ::fork();
            if (pid == 0) sleep_forever();
            report("grandchild", pid);
        } else if (arg == "--setsid-grandchild") {
            setsid_grandchild();
        } else if (arg == "--orphan-grandchild") {
            orphan_grandchild();
        } else if (arg == "--exit") {
            return std::atoi(next().c_str());
        } else {
            std::fprintf(stderr, "fake_child: unknown argument %s\n", arg.c_str());
            return 92;
        }
    }
    return 0;
}
