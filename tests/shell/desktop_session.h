// A display for tests that open windows: the one given in DISPLAY, or a
// private Xvfb started for this test process and ended with it.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/window.h"

namespace savrun::shell::test_support {

inline bool ensure_display() {
    static const bool ready = [] {
        if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
            int number = 100 + static_cast<int>(::getpid() % 800);
            std::string name = ":" + std::to_string(number);
            pid_t pid = ::fork();
            if (pid == 0) {
                ::execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", "1280x900x24", "-nolisten", "tcp",
                         static_cast<char*>(nullptr));
                ::_exit(127);
            }
            static pid_t server = pid;
            std::atexit([] {
                ::kill(server, SIGTERM);
                ::waitpid(server, nullptr, 0);
            });
            auto socket = std::filesystem::path("/tmp/.X11-unix") / ("X" + std::to_string(number));
            for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ::setenv("DISPLAY", name.c_str(), 1);
        }
        return platform::open_desktop();
    }();
    return ready;
}

}  // namespace savrun::shell::test_support
