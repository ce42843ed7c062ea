// A child program for process tests. It carries out its arguments in order:
//   --print TEXT           a line on standard output
//   --stderr TEXT          a line on standard error
//   --sleep MS             sleeps
//   --pid                  prints "child <pid>" with its own pid
//   --grandchild           forks a child that stays in the group and sleeps;
//                          prints "grandchild <pid>"
//   --setsid-grandchild    forks a child that leaves the group with setsid
//                          and forks one of its own; prints "setsid <pid>"
//                          and "setsid-child <pid>"
//   --orphan-grandchild    forks a child that forks a sleeper in the group
//                          and exits at once, so the sleeper loses its
//                          parent; prints "orphan <pid>"
//   --detached-grandchild  forks a child that forks a sleeper, which calls
//                          setsid, and exits at once: the sleeper has left
//                          the group and lost its parent chain, as
//                          `sh -c '(setsid sleep 100 &); sleep 100'` leaves
//                          it; prints "detached <pid>"
//   --out-bytes N          N bytes 'x' on standard output
//   --err-bytes N          N bytes 'x' on standard error
//   --log PATH             from now on, every line printed with --print or
//                          a pid report is also appended to PATH
//   --signal N             ends itself with signal N
//   --exit CODE            ends with that status
// Without --exit it ends with status 0 after the last argument.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int g_log_fd = -1;

void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n <= 0) std::exit(93);
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void say(const std::string& line) {
    std::string text = line + "\n";
    (void)!::write(1, text.data(), text.size());
    if (g_log_fd >= 0) write_all(g_log_fd, text.data(), text.size());
}

void write_bytes(int fd, std::size_t count) {
    const std::string block(65536, 'x');
    while (count > 0) {
        std::size_t n = count < block.size() ? count : block.size();
        write_all(fd, block.data(), n);
        count -= n;
    }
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

void detached_grandchild() {
    int reported[2];
    if (::pipe(reported) != 0) std::exit(90);
    pid_t middle = ::fork();
    if (middle == 0) {
        ::close(reported[0]);
        int left[2];
        if (::pipe(left) != 0) std::_Exit(90);
        pid_t sleeper = ::fork();
        if (sleeper == 0) {
            ::close(left[0]);
            ::setsid();
            (void)!::write(left[1], "x", 1);
            sleep_forever();
        }
        ::close(left[1]);
        char c;
        // The sleeper has left the group once it writes.
        (void)!::read(left[0], &c, 1);
        report("detached", sleeper);
        (void)!::write(reported[1], "x", 1);
        std::_Exit(0);
    }
    ::close(reported[1]);
    char c;
    (void)!::read(reported[0], &c, 1);
    ::close(reported[0]);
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
        } else if (arg == "--pid") {
            report("child", ::getpid());
        } else if (arg == "--grandchild") {
            pid_t pid = ::fork();
            if (pid == 0) sleep_forever();
            report("grandchild", pid);
        } else if (arg == "--setsid-grandchild") {
            setsid_grandchild();
        } else if (arg == "--orphan-grandchild") {
            orphan_grandchild();
        } else if (arg == "--detached-grandchild") {
            detached_grandchild();
        } else if (arg == "--out-bytes") {
            write_bytes(1, std::stoul(next()));
        } else if (arg == "--err-bytes") {
            write_bytes(2, std::stoul(next()));
        } else if (arg == "--log") {
            g_log_fd = ::open(next().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (g_log_fd < 0) return 94;
        } else if (arg == "--signal") {
            int sig = std::atoi(next().c_str());
            ::signal(sig, SIG_DFL);
            ::raise(sig);
            return 95;
        } else if (arg == "--exit") {
            return std::atoi(next().c_str());
        } else {
            std::fprintf(stderr, "fake_child: unknown argument %s\n", arg.c_str());
            return 92;
        }
    }
    return 0;
}
