// Latency of paths_exist through savrun-bridge, measured by a light client:
// one thread and one blocking socket per client, so what is timed is the
// bridge's answer and not a client's own event loop. 16 keep-alive clients
// of 2,000 calls each, then 16 clients with a new connection per call.
// The floor is the plainest server doing the same work: a blocking loopback
// server, one thread per connection, that reads the same request, asks the
// same two paths and answers the same bytes, in a process of its own (this
// program started again with --floor), as the bridge is. The bridge and the
// floor take turns (ROUNDS rounds, which goes first alternating), so both
// meet the same moments of the machine's load. With the bridge's process
// id, the CPU time each server's process spent on the keep-alive calls is
// read from /proc and given per call, and the floor runs on the processors
// the bridge may use (a bridge pinned with taskset has its floor on the same
// cores). Prints one JSON line (milliseconds, microseconds of CPU, and the
// load average when it ended).
//
//   paths_exist_client <port> <token> [clients] [calls] [rounds] [bridge pid]
//   paths_exist_client --floor
//       serves as the floor; prints its port, and ends with its standard
//       input (on the processors SAVRUN_FLOOR_CPUS lists, "6-9" or "6,8",
//       when it is set)
//   paths_exist_client --load <port> <token> <clients>
//       calls with that many keep-alive clients until its standard input
//       ends, then prints the number of calls
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_connect.h"

namespace {

int connect_to(int port) {
    const int fd = connect_loopback(port);
    int one = 1;
    if (fd >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool send_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads one response: its head, then Content-Length bytes of body.
bool read_response(int fd, std::string& buffer) {
    buffer.clear();
    char chunk[4096];
    std::size_t head_end = std::string::npos;
    std::size_t length = 0;
    for (;;) {
        if (head_end == std::string::npos) {
            head_end = buffer.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                auto at = buffer.find("Content-Length:");
                if (at == std::string::npos || at > head_end) at = buffer.find("content-length:");
                if (at == std::string::npos || at > head_end) return false;
                length = std::strtoul(buffer.c_str() + at + 15, nullptr, 10);
            }
        }
        if (head_end != std::string::npos && buffer.size() >= head_end + 4 + length) return true;
        auto n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

// The floor: accepts on a loopback port and serves each connection on a
// thread of its own with blocking reads and writes.
class FloorServer {
public:
    FloorServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 64) != 0) {
            std::perror("paths_exist_client: floor server");
            std::exit(1);
        }
        socklen_t size = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size);
        port_ = ntohs(addr.sin_port);
        std::thread([fd = fd_] {
            for (;;) {
                int conn = ::accept(fd, nullptr, nullptr);
                if (conn < 0) return;
                int one = 1;
                ::setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                std::thread(serve, conn).detach();
            }
        }).detach();
    }
    int port() const { return port_; }

private:
    static bool is_directory(const char* path) {
        struct stat st;
        return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
    }
    static void serve(int fd) {
        std::string buffer;
        for (;;) {
            // The same request as the bridge's: a head, then Content-Length bytes.
            if (!read_response(fd, buffer)) break;
            std::string value = "[";
            if (is_directory("/")) value += "\"/\"";
            if (is_directory("/nonexistent")) value += value.size() > 1 ? ",\"/nonexistent\"" : "\"/nonexistent\"";
            const std::string body = R"({"ok":true,"value":)" + value + "]}";
            const bool close_after = buffer.find("Connection: close") != std::string::npos;
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                       std::to_string(body.size()) +
                                       (close_after ? "\r\nConnection: close\r\n\r\n" : "\r\nConnection: keep-alive\r\n\r\n") +
                                       body;
            if (!send_all(fd, answer) || close_after) break;
        }
        ::close(fd);
    }
    int fd_ = -1;
    int port_ = 0;
};

// The floor in a process of its own: this program again, with --floor.
struct FloorProcess {
    pid_t pid = -1;
    int port = 0;
    int input = -1;  // its standard input: closing it ends the floor

    // On the processors `like` may use, when it is given.
    FloorProcess(const char* self, pid_t like) {
        int to_child[2], from_child[2];
        if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) std::exit(1);
        cpu_set_t cpus;
        const bool pinned = like > 0 && ::sched_getaffinity(like, sizeof cpus, &cpus) == 0;
        pid = ::fork();
        if (pid == 0) {
            if (pinned) ::sched_setaffinity(0, sizeof cpus, &cpus);
            ::dup2(to_child[0], 0);
            ::dup2(from_child[1], 1);
            ::close(to_child[1]);
            ::close(from_child[0]);
            ::execl("/proc/self/exe", self, "--floor", static_cast<char*>(nullptr));
            std::_Exit(127);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        input = to_child[1];
        char text[16] = {};
        std::size_t got = 0;
        while (got < sizeof text - 1) {
            auto n = ::read(from_child[0], text + got, 1);
            if (n <= 0 || text[got] == '\n') break;
            ++got;
        }
        ::close(from_child[0]);
        port = std::atoi(text);
        if (port <= 0) {
            std::fprintf(stderr, "paths_exist_client: the floor did not start\n");
            std::exit(1);
        }
    }
    ~FloorProcess() {
        ::close(input);
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
};

// Pins this process to the processors of a list like "6-9" or "6,8,10-11".
void pin_to(const char* list) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    for (const char* at = list; *at;) {
        char* end = nullptr;
        const long first = std::strtol(at, &end, 10);
        if (end == at) break;
        long last = first;
        if (*end == '-') last = std::strtol(end + 1, &end, 10);
        for (long cpu = first; cpu <= last && cpu < CPU_SETSIZE; ++cpu) CPU_SET(static_cast<int>(cpu), &cpus);
        at = *end == ',' ? end + 1 : end;
    }
    if (CPU_COUNT(&cpus) == 0 || ::sched_setaffinity(0, sizeof cpus, &cpus) != 0)
        std::fprintf(stderr, "paths_exist_client: cannot run on %s\n", list);
}

// User and system CPU time of a process so far, in microseconds.
double cpu_us(pid_t pid) {
    if (pid <= 0) return 0;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* file = std::fopen(path, "r");
    if (!file) return 0;
    char text[1024] = {};
    const auto n = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[n] = 0;
    // After the name's closing parenthesis: fields 3 … ; utime and stime are 14 and 15.
    const char* at = std::strrchr(text, ')');
    if (!at) return 0;
    unsigned long utime = 0, stime = 0;
    std::sscanf(at + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
    return static_cast<double>(utime + stime) * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Percentiles {
    std::size_t calls;
    double p50, p99;
};

// The calls of `clients` clients, `calls` each, added to `all`.
void run(int port, const std::string& token, int clients, int calls, bool keep_alive, std::vector<double>& all) {
    const std::string body = R"({"paths":["/","/nonexistent"]})";
    const std::string request = "POST /ipc/paths_exist HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nAuthorization: Bearer " + token +
                                "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                                (keep_alive ? "\r\n" : "\r\nConnection: close\r\n") + "\r\n" + body;
    std::mutex mutex;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            std::vector<double> times;
            times.reserve(static_cast<std::size_t>(calls));
            std::string buffer;
            int fd = -1;
            for (int i = 0; i < calls; ++i) {
                const auto start = std::chrono::steady_clock::now();
                if (fd < 0) fd = connect_to(port);
                if (fd < 0 || !send_all(fd, request) || !read_response(fd, buffer)) {
                    std::fprintf(stderr, "paths_exist_client: a call failed\n");
                    std::exit(1);
                }
                if (!keep_alive) {
                    ::close(fd);
                    fd = -1;
                }
                times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            }
            if (fd >= 0) ::close(fd);
            std::lock_guard lock(mutex);
            all.insert(all.end(), times.begin(), times.end());
        });
    }
    for (auto& t : threads) t.join();
}

Percentiles percentiles(std::vector<double> all) {
    std::sort(all.begin(), all.end());
    auto at = [&](double q) { return all[std::min(all.size() - 1, static_cast<std::size_t>(q * all.size()))]; };
    return {all.size(), at(0.5), at(0.99)};
}

struct Side {
    int port;
    pid_t pid;
    std::vector<double> times;
    double cpu = 0;  // microseconds of the server's process during its calls
};

void run_side(Side& side, const std::string& token, int clients, int calls, bool keep_alive) {
    const double before = cpu_us(side.pid);
    run(side.port, token, clients, calls, keep_alive, side.times);
    side.cpu += cpu_us(side.pid) - before;
}

// The bridge and the floor in turn, `rounds` times, which goes first
// alternating; the same number of calls each.
void interleaved(Side& bridge, Side& floor, const std::string& token, int clients, int calls, int rounds,
                 bool keep_alive) {
    const int per_round = std::max(1, calls / rounds);
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) run_side(bridge, token, clients, per_round, keep_alive);
        run_side(floor, token, clients, per_round, keep_alive);
        if (round % 2 == 1) run_side(bridge, token, clients, per_round, keep_alive);
    }
}

// --load: keep-alive calls until standard input ends.
int load(int port, const std::string& token, int clients) {
    std::atomic<bool> going = true;
    std::atomic<long> calls = 0;
    std::thread watch([&] {
        char byte;
        while (::read(0, &byte, 1) > 0) {
        }
        going = false;
    });
    const std::string body = R"({"paths":["/","/nonexistent"]})";
    const std::string request = "POST /ipc/paths_exist HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nAuthorization: Bearer " + token +
                                "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            std::string buffer;
            const int fd = connect_to(port);
            while (fd >= 0 && going) {
                if (!send_all(fd, request) || !read_response(fd, buffer)) break;
                ++calls;
            }
            if (fd >= 0) ::close(fd);
        });
    }
    for (auto& t : threads) t.join();
    watch.join();
    std::printf("{\"calls\":%ld}\n", calls.load());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    if (argc == 2 && std::strcmp(argv[1], "--floor") == 0) {
        if (const char* list = std::getenv("SAVRUN_FLOOR_CPUS")) pin_to(list);
        FloorServer floor;
        std::printf("%d\n", floor.port());
        std::fflush(stdout);
        char byte;
        while (::read(0, &byte, 1) > 0) {
        }
        return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "--load") == 0) return load(std::atoi(argv[2]), argv[3], std::atoi(argv[4]));
    if (argc < 3) {
        std::fprintf(stderr, "usage: paths_exist_client <port> <token> [clients] [calls] [rounds] [bridge pid]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const std::string token = argv[2];
    const int clients = argc > 3 ? std::atoi(argv[3]) : 16;
    const int calls = argc > 4 ? std::atoi(argv[4]) : 2000;
    const int rounds = argc > 5 ? std::max(1, std::atoi(argv[5])) : 4;
    const pid_t bridge_pid = argc > 6 ? static_cast<pid_t>(std::atoi(argv[6])) : 0;
    FloorProcess floor(argv[0], bridge_pid);
    Side keep{port, bridge_pid, {}}, floor_keep{floor.port, floor.pid, {}};
    interleaved(keep, floor_keep, token, clients, calls, rounds, true);
    Side fresh{port, 0, {}}, floor_fresh{floor.port, 0, {}};
    interleaved(fresh, floor_fresh, token, clients, calls / 4, rounds, false);
    double load[3] = {0, 0, 0};
    ::getloadavg(load, 3);
    const auto figures = [](const Side& side) {
        const auto p = percentiles(side.times);
        std::string text = "{\"calls\":" + std::to_string(p.calls) + ",\"p50\":" + std::to_string(p.p50) +
                           ",\"p99\":" + std::to_string(p.p99);
        if (side.pid > 0) text += ",\"cpuPerCallUs\":" + std::to_string(side.cpu / static_cast<double>(p.calls));
        return text + "}";
    };
    std::printf("{\"keepAlive\":%s,\"fresh\":%s,\"floorKeepAlive\":%s,\"floorFresh\":%s,\"load\":\"%.1f %.1f %.1f\"}\n",
                figures(keep).c_str(), figures(fresh).c_str(), figures(floor_keep).c_str(), figures(floor_fresh).c_str(),
                load[0], load[1], load[2]);
}
