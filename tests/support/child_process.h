// A child that sleeps in its own process group until it is killed.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

namespace savrun::testing {

class SleepingChild {
public:
    SleepingChild() {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            for (;;) ::pause();
        }
        ::setpgid(pid_, pid_);
    }
    ~SleepingChild() {
        if (!reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    SleepingChild(const SleepingChild&) = delete;
    SleepingChild& operator=(const SleepingChild&) = delete;

    std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

    // True when the child ended by SIGKILL (reaps it).
    bool was_killed() {
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) return false;
        reaped_ = true;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    // True while it still runs (does not reap).
    bool running() {
        int status = 0;
        return ::waitpid(pid_, &status, WNOHANG) == 0;
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

}  // namespace savrun::testing
