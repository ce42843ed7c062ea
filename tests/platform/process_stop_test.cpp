// Stopping the user's processes by their program's exact name: copies of
// sleep under names that differ only at the end.
#include "platform/process_stop.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace savrun::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Sleeper {
public:
    explicit Sleeper(const fs::path& program) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(program.c_str(), program.c_str(), "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Until exec, the child is a copy of this test under its name.
        for (int i = 0; i < 300 && fs::read_symlink("/proc/" + std::to_string(pid_) + "/exe") != program; ++i)
            std::this_thread::sleep_for(10ms);
    }
    ~Sleeper() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // The signal that ended it, or 0 while it runs.
    int ended_by() {
        int status = 0;
        for (int i = 0; i < 300; ++i) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        return 0;
    }
    bool running() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

TEST(ProcessStop, KillsOnlyProgramsOfExactlyThatName) {
    testing::TempDir dir;
    const auto name = "svr-stop-" + std::to_string(::getpid());
    const struct {
        std::string file;
        bool killed;
    } programs[] = {{name, true}, {name + "x", false}, {"x" + name, false}, {"sub/" + name, true}};
    std::vector<std::unique_ptr<Sleeper>> sleepers;
    for (const auto& p : programs) {
        fs::create_directories((dir.path() / p.file).parent_path());
        fs::copy_file("/bin/sleep", dir.path() / p.file);
        sleepers.push_back(std::make_unique<Sleeper>(dir.path() / p.file));
    }

    auto killed = kill_own_processes_named(name);
    ASSERT_TRUE(killed);
    EXPECT_EQ(*killed, 2u);
    for (std::size_t i = 0; i < std::size(programs); ++i) {
        if (programs[i].killed)
            EXPECT_EQ(sleepers[i]->ended_by(), SIGKILL) << programs[i].file;
        else
            EXPECT_TRUE(sleepers[i]->running()) << programs[i].file;
    }
    // No pattern: an empty name or a prefix matches nothing.
    EXPECT_EQ(kill_own_processes_named("").value_or(99), 0u);
    EXPECT_EQ(kill_own_processes_named("svr-stop-").value_or(99), 0u);
    EXPECT_TRUE(sleepers[1]->running());
}

}  // namespace
}  // namespace savrun::platform
