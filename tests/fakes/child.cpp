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
//   --leave-behind MODE    starts a sleeper meant to outlive this program and
//                          prints "left <pid>" once it runs as MODE says:
//                          "group" stays in the group holding standard
//                          output, "group-quiet" stays with its streams on
//                          /dev/null, "setsid" leaves group and parent chain
//                          (a double fork with setsid), "bare" does so too
//                          and runs again with an empty environment and no
//                          standard streams, "kill-parent" does as "bare",
//                          ignores SIGTERM, SIGHUP and SIGINT and then sends
//                          SIGKILL to this program's parent (unless it is
//                          the one --spare names); this program prints
//                          "program <pid>" first and then waits, at most
//                          10 s, until its parent is gone
//   --spare PID            a parent that --leave-behind kill-parent leaves
//                          alone (the test itself, where it is the parent)
//   --ignore-stops         ignores SIGTERM, SIGHUP and SIGINT from now on
//   --kill PID             sends SIGKILL to PID
//   --out-bytes N          N bytes 'x' on standard output
//   --err-bytes N          N bytes 'x' on standard error
//   --log PATH             from now on, every line printed with --print or
//                          a pid report is also appended to PATH
//   --script PATH          carries out the file's lines in order: "@sleep MS"
//                          sleeps, "@err TEXT" is a line on standard error,
//                          "@part TEXT" is TEXT on standard output without
//                          a line feed, any other line is printed on
//                          standard output
//   --flood N              N JSON lines of about 200 bytes on standard
//                          output, as fast as it can, numbered from 0
//   --ignore-term          ignores SIGTERM from now on
//   --stdin-to PATH        reads standard input to its end into PATH
//   --hand-fd N SOCKET     sends its descriptor N to the process listening
//                          on the Unix socket SOCKET (see --hold-from)
//   --hold-from SOCKET     listens on SOCKET, prints "holding <pid>", takes
//                          one descriptor sent there and sleeps holding it
//   --signal N             ends itself with signal N
//   --ignore-pipe          ignores SIGPIPE from now on; a write that fails
//                          then stops that write quietly instead of ending
//                          the program
//   --bad-utf8             "a", the bytes FF FE, "b", C3 "(" on standard output
//   --close-streams        closes its standard streams and goes on
//   --exit CODE            ends with that status
// Without --exit it ends with status 0 after the last argument.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

int g_log_fd = -1;
bool g_pipe_ignored = false;
pid_t g_spare = -1;

void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n <= 0 && g_pipe_ignored) return;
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

void quiet_streams() {
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    if (null > 2) ::close(null);
}

void leave_behind(const std::string& mode) {
    const pid_t parent = ::getppid();
    const bool kill_parent = mode == "kill-parent" && parent != g_spare;
    if (mode == "kill-parent") report("program", ::getpid());
    int reported[2];
    if (::pipe(reported) != 0) std::exit(90);
    const bool bare = mode == "bare" || mode == "kill-parent";
    const bool detached = mode == "setsid" || bare;
    pid_t first = ::fork();
    if (first == 0) {
        ::close(reported[0]);
        if (!detached) {
            if (mode == "group-quiet") quiet_streams();
            report("left", ::getpid());
            (void)!::write(reported[1], "x", 1);
            ::close(reported[1]);
            sleep_forever();
        }
        // The exec closes `ran`'s write end: the sleeper then runs as it will.
        int ran[2];
        if (::pipe2(ran, 0) != 0) std::_Exit(90);
        pid_t sleeper = ::fork();
        if (sleeper == 0) {
            ::close(ran[0]);
            ::setsid();
            if (bare) {
                ::fcntl(ran[1], F_SETFD, FD_CLOEXEC);
                quiet_streams();
                std::string self = "/proc/self/exe", target = std::to_string(parent);
                std::vector<std::string> args = {self};
                if (mode == "kill-parent") args.insert(args.end(), {"--ignore-stops"});
                if (kill_parent) args.insert(args.end(), {"--kill", target});
                args.insert(args.end(), {"--sleep", "600000"});
                std::vector<char*> argv;
                for (auto& a : args) argv.push_back(a.data());
                argv.push_back(nullptr);
                char* no_env[] = {nullptr};
                ::execve(self.c_str(), argv.data(), no_env);
                std::_Exit(90);
            }
            ::close(ran[1]);
            sleep_forever();
        }
        ::close(ran[1]);
        char c;
        (void)!::read(ran[0], &c, 1);
        report("left", sleeper);
        (void)!::write(reported[1], "x", 1);
        std::_Exit(0);
    }
    ::close(reported[1]);
    char c;
    (void)!::read(reported[0], &c, 1);
    ::close(reported[0]);
    if (detached) ::waitpid(first, nullptr, 0);
    // Its parent's death ends it (a parent-death signal) or leaves it alone.
    for (int i = 0; kill_parent && i < 1000 && ::getppid() == parent; ++i) ::usleep(10'000);
}

void run_script(const std::string& path) {
    std::ifstream in(path);
    if (!in) std::exit(96);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("@sleep ", 0) == 0) {
            ::usleep(static_cast<useconds_t>(std::stoul(line.substr(7)) * 1000));
        } else if (line.rfind("@err ", 0) == 0) {
            std::string text = line.substr(5) + "\n";
            write_all(2, text.data(), text.size());
        } else if (line.rfind("@part ", 0) == 0) {
            write_all(1, line.data() + 6, line.size() - 6);
        } else {
            std::string text = line + "\n";
            write_all(1, text.data(), text.size());
        }
    }
}

void flood(std::size_t count) {
    // Written in large blocks: the reader, not this writer, is measured.
    std::string block;
    const std::string pad(120, 'a');
    for (std::size_t i = 0; i < count; ++i) {
        block += R"({"type":"assistant","message":{"content":[{"type":"text","text":"linea )" + std::to_string(i) + " " +
                 pad + R"("}]}})" "\n";
        if (block.size() >= 65536) {
            write_all(1, block.data(), block.size());
            block.clear();
        }
    }
    write_all(1, block.data(), block.size());
}

void stdin_to(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::exit(94);
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0) break;
        write_all(fd, buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
}

sockaddr_un socket_address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) std::exit(97);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// One byte with room for one descriptor beside it.
struct FdMessage {
    char byte = 'x';
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    FdMessage() {
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    FdMessage(const FdMessage&) = delete;
    FdMessage& operator=(const FdMessage&) = delete;
};

void hand_fd(int fd, const std::string& path) {
    int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto address = socket_address(path);
    if (sock < 0 || ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::exit(98);
    FdMessage sent;
    cmsghdr* header = CMSG_FIRSTHDR(&sent.message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
    if (::sendmsg(sock, &sent.message, 0) != 1) std::exit(98);
    // Wait until the holder has it, so the caller may go on at once.
    (void)!::read(sock, &sent.byte, 1);
    ::close(sock);
}

[[noreturn]] void hold_from(const std::string& path) {
    int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto address = socket_address(path);
    ::unlink(path.c_str());
    if (sock < 0 || ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(sock, 1) != 0)
        std::exit(99);
    report("holding", ::getpid());
    int peer = ::accept4(sock, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) std::exit(99);
    FdMessage received;
    if (::recvmsg(peer, &received.message, 0) != 1) std::exit(99);
    (void)!::write(peer, "x", 1);
    // The received descriptor stays open until this process is killed.
    sleep_forever();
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
        } else if (arg == "--leave-behind") {
            leave_behind(next());
        } else if (arg == "--out-bytes") {
            write_bytes(1, std::stoul(next()));
        } else if (arg == "--err-bytes") {
            write_bytes(2, std::stoul(next()));
        } else if (arg == "--log") {
            g_log_fd = ::open(next().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (g_log_fd < 0) return 94;
        } else if (arg == "--script") {
            run_script(next());
        } else if (arg == "--flood") {
            flood(std::stoul(next()));
        } else if (arg == "--spare") {
            g_spare = std::atoi(next().c_str());
        } else if (arg == "--ignore-stops") {
            for (int sig : {SIGTERM, SIGHUP, SIGINT}) ::signal(sig, SIG_IGN);
        } else if (arg == "--kill") {
            ::kill(std::atoi(next().c_str()), SIGKILL);
        } else if (arg == "--ignore-term") {
            ::signal(SIGTERM, SIG_IGN);
        } else if (arg == "--stdin-to") {
            stdin_to(next());
        } else if (arg == "--hand-fd") {
            int fd = std::atoi(next().c_str());
            hand_fd(fd, next());
        } else if (arg == "--hold-from") {
            hold_from(next());
        } else if (arg == "--signal") {
            int sig = std::atoi(next().c_str());
            ::signal(sig, SIG_DFL);
            ::raise(sig);
            return 95;
        } else if (arg == "--ignore-pipe") {
            ::signal(SIGPIPE, SIG_IGN);
            g_pipe_ignored = true;
        } else if (arg == "--bad-utf8") {
            write_all(1, "a\xff\xfe" "b\xc3(", 6);
        } else if (arg == "--close-streams") {
            for (int fd = 0; fd <= 2; ++fd) ::close(fd);
        } else if (arg == "--exit") {
            return std::atoi(next().c_str());
        } else {
            std::fprintf(stderr, "fake_child: unknown argument %s\n", arg.c_str());
            return 92;
        }
    }
    return 0;
}
