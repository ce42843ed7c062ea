// A display for tests that open windows: the one given in DISPLAY, or a
// private Xvfb started for this test process and ended with it.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/window.h"

namespace savrun::shell::test_support {

inline bool ensure_display() {
    static const bool ready = [] {
        if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
            // Xvfb picks a free display number and writes it to the pipe.
            int fds[2];
            if (::pipe(fds) != 0) return false;
            pid_t pid = ::fork();
            if (pid == 0) {
                ::close(fds[0]);
                std::string fd = std::to_string(fds[1]);
                ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x900x24", "-nolisten", "tcp",
                         "-noreset", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            ::close(fds[1]);
            static pid_t server = pid;
            std::atexit([] {
                ::kill(server, SIGTERM);
                ::waitpid(server, nullptr, 0);
            });
            std::string number;
            char c;
            while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
            ::close(fds[0]);
            if (number.empty()) return false;
            ::setenv("DISPLAY", (":" + number).c_str(), 1);
        }
        return platform::open_desktop();
    }();
    return ready;
}

}  // namespace savrun::shell::test_support
