// Runs a program to its end (or a deadline) and collects what it wrote.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace savrun::testing {

inline std::filesystem::path savrun_binary() {
    return std::filesystem::path(SAVRUN_TEST_BIN_DIR) / ".." / "savrun";
}
inline std::filesystem::path fake_binary(const std::string& name) {
    return std::filesystem::path(SAVRUN_TEST_BIN_DIR) / ("fake_" + name);
}

struct RunResult {
    std::optional<int> exit_code;  // none when the deadline killed it
    std::string out;
    std::string err;
};

// Reads the child's piped output until both streams end or the deadline
// passes; then kills what is left and reaps the child.
inline RunResult collect(platform::SpawnedChild child, std::chrono::milliseconds deadline) {
    RunResult result;
    auto until = std::chrono::steady_clock::now() + deadline;
    bool timed_out = false;
    for (;;) {
        std::vector<pollfd> fds;
        if (child.stdout_fd) fds.push_back({child.stdout_fd.get(), POLLIN, 0});
        if (child.stderr_fd) fds.push_back({child.stderr_fd.get(), POLLIN, 0});
        if (fds.empty()) break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0) continue;
        for (auto& p : fds) {
            if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            ssize_t n = ::read(p.fd, buffer, sizeof buffer);
            bool is_out = child.stdout_fd && p.fd == child.stdout_fd.get();
            if (n > 0) {
                (is_out ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            } else {
                (is_out ? child.stdout_fd : child.stderr_fd).reset();
            }
        }
    }
    if (timed_out) ::kill(child.pid, SIGKILL);
    auto status = platform::wait_for_exit(child.pid);
    if (!timed_out && status) result.exit_code = platform::exit_code_of(*status);
    return result;
}

// Runs `program` with exactly `args` (after the program path) and `env`.
inline RunResult run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& env,
                             std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    platform::SpawnSpec spec;
    spec.program = program.string();
    spec.argv.push_back(program.string());
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.envp = env;
    spec.stdin_mode = platform::StdioMode::Null;
    spec.stdout_mode = platform::StdioMode::Pipe;
    spec.stderr_mode = platform::StdioMode::Pipe;
    auto child = platform::spawn(spec);
    if (!child) return RunResult{std::nullopt, "", "spawn failed: " + child.error().message()};
    return collect(std::move(*child), deadline);
}

}  // namespace savrun::testing
