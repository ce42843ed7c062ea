// Helpers for tests that start tests/fakes/child.cpp and look at the
// processes it leaves.
#pragma once

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "core/command.h"
#include "platform/linux/proc_table.h"
#include "platform/process.h"
#include "support/run_process.h"

namespace savrun::testing {

// fake_child with `args`, its standard output piped.
inline platform::SpawnSpec fake_child_spec(std::vector<std::string> args) {
    platform::SpawnSpec spec;
    spec.program = fake_binary("child").string();
    spec.argv = {spec.program};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.stdout_mode = platform::StdioMode::Pipe;
    return spec;
}

// The same as a prepared command, its streams left as the caller sets them.
inline core::Command fake_child_command(const std::vector<std::string>& args) {
    core::Command command(fake_binary("child"));
    for (const auto& a : args) command.arg(a);
    return command;
}

// Reads "<name> <pid>" lines until `count` lines came or 10 s passed.
inline std::map<std::string, std::vector<pid_t>> read_reported_pids(int fd, std::size_t count) {
    std::map<std::string, std::vector<pid_t>> out;
    std::string buffer;
    std::size_t lines = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (lines < count && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char chunk[256];
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = buffer.find('\n')) != std::string::npos) {
            auto line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            auto space = line.rfind(' ');
            if (space != std::string::npos) out[line.substr(0, space)].push_back(std::stoi(line.substr(space + 1)));
            ++lines;
        }
    }
    return out;
}

// No such process at all (reaped, or never there).
inline bool pid_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Ended: gone, or a zombie waiting for its parent.
inline bool process_ended(pid_t pid) {
    auto entry = platform::linux_proc::read_process(pid);
    return !entry || entry->state == 'Z';
}

inline bool process_running(pid_t pid) { return !process_ended(pid); }

// Kills the listed processes when the test leaves its scope, so that a
// failing test leaves no sleeper holding the test runner's output. A pid
// that names another process by then is left alone.
class KillAtExit {
public:
    KillAtExit() = default;
    KillAtExit(const KillAtExit&) = delete;
    KillAtExit& operator=(const KillAtExit&) = delete;
    ~KillAtExit() {
        for (const auto& seen : seen_) {
            auto now = platform::linux_proc::read_process(seen.pid);
            if (now && now->start_time == seen.start_time && now->state != 'Z') ::kill(seen.pid, SIGKILL);
        }
    }
    void add(pid_t pid) {
        if (auto entry = platform::linux_proc::read_process(pid)) seen_.push_back(*entry);
    }

private:
    std::vector<platform::linux_proc::ProcEntry> seen_;
};

}  // namespace savrun::testing
