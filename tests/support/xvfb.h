// A private virtual display for one test, and a look at its windows.
#pragma once

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/refreshed_path.h"
#include "support/run_process.h"

namespace savrun::testing {

class Xvfb {
public:
    Xvfb() {
        auto program = core::find_in_path("Xvfb");
        if (!program) return;
        platform::SpawnSpec spec;
        spec.program = program->string();
        // -noreset: by default the server resets when its last client leaves,
        // and a client connecting during that reset is refused, so a test that
        // starts one program after another would lose the second one.
        spec.argv = {spec.program, "-displayfd", "1", "-screen", "0", "1280x900x24", "-nolisten", "tcp", "-noreset"};
        spec.envp = {"PATH=/usr/bin:/bin"};
        spec.stdin_mode = platform::StdioMode::Null;
        spec.stdout_mode = platform::StdioMode::Pipe;
        spec.stderr_mode = platform::StdioMode::Null;
        auto child = platform::spawn(spec);
        if (!child) return;
        pid_ = child->pid;
        // The server writes its display number once it accepts clients.
        std::string number;
        pollfd p{child->stdout_fd.get(), POLLIN, 0};
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
            if (::poll(&p, 1, 200) <= 0) continue;
            char buffer[64];
            ssize_t n = ::read(p.fd, buffer, sizeof buffer);
            if (n <= 0) break;
            number.append(buffer, static_cast<std::size_t>(n));
        }
        if (auto nl = number.find('\n'); nl != std::string::npos) display_ = ":" + number.substr(0, nl);
    }
    ~Xvfb() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            (void)platform::wait_for_exit(pid_);
        }
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // Empty when the server could not be started.
    const std::string& display() const { return display_; }

    // xwininfo's report on the top-level window with this exact title; empty
    // when there is none.
    std::string window_info(const std::string& title) const {
        auto xwininfo = core::find_in_path("xwininfo");
        if (!xwininfo) return "xwininfo missing";
        auto result = run_program(*xwininfo, {"-display", display_, "-name", title}, {"PATH=/usr/bin:/bin"},
                                  std::chrono::seconds(10));
        return result.exit_code == 0 ? result.out : std::string();
    }

    // Waits until the window with this title is mapped on the screen.
    bool wait_until_viewable(const std::string& title, std::chrono::milliseconds deadline) const {
        auto until = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < until) {
            if (window_info(title).find("Map State: IsViewable") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Starts the savrun executable with exactly these arguments and environment,
// its output piped.
inline std::expected<platform::SpawnedChild, std::error_code> start_savrun(const std::vector<std::string>& args,
                                                                           const std::vector<std::string>& env) {
    platform::SpawnSpec spec;
    spec.program = savrun_binary().string();
    spec.argv.push_back(spec.program);
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.envp = env;
    spec.stdin_mode = platform::StdioMode::Null;
    spec.stdout_mode = platform::StdioMode::Pipe;
    spec.stderr_mode = platform::StdioMode::Pipe;
    return platform::spawn(spec);
}

}  // namespace savrun::testing
