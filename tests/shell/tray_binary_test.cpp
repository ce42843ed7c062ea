// The savrun executable with and without a tray host on its own session bus.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "core/refreshed_path.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

using namespace savrun::testing;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Reads a child's pipe as it writes, keeping everything read.
class PipeText {
public:
    // The descriptor is only borrowed: it is not closed here and must stay open as long as this
    // object reads from it.
    explicit PipeText(int fd) : fd_(fd) {}

    // Waits until the text read so far holds `needle`.
    bool wait_for(const std::string& needle, std::chrono::milliseconds limit) {
        // One fixed deadline for the whole wait, so output that trickles in without the needle
        // cannot extend it.
        auto until = Clock::now() + limit;
        // Text from earlier calls is searched too and is never dropped. A needle that was seen
        // once matches again at once, so it cannot be used to wait for a second occurrence.
        while (text_.find(needle) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            // Sleeps at most 200 ms at a time. A timeout or an interrupted call goes back to the
            // top, where the deadline is checked again.
            if (::poll(&p, 1, static_cast<int>(std::min<long>(left, 200))) <= 0) continue;
            char buffer[4096];
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            // End of file or a read error: nothing more will come, so the wait ends before its
            // limit.
            if (n <= 0) return text_.find(needle) != std::string::npos;
            text_.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    const std::string& text() const { return text_; }

private:
    int fd_;
    std::string text_;
};

class SavrunTray : public ::testing::Test {
protected:
    // Gives each test its own display, home folder and session bus. If an ASSERT fails here the
    // test body is skipped but TearDown still runs, so it has to cope with a half-finished set-up.
    void SetUp() override {
        ASSERT_FALSE(xvfb.display().empty()) << "Xvfb could not be started";
        auto daemon = savrun::core::find_in_path("dbus-daemon");
        ASSERT_TRUE(daemon) << "dbus-daemon missing";
        savrun::platform::SpawnSpec spec;
        spec.program = daemon->string();
        // With --nofork the daemon stays the process that was spawned, so bus_pid is the one to
        // signal later. --print-address=1 writes the bus address to standard output, which is the
        // pipe.
        spec.argv = {spec.program, "--session", "--nofork", "--print-address=1"};
        spec.envp = {"PATH=/usr/bin:/bin", "HOME=" + home.path().string()};
        spec.stdin_mode = savrun::platform::StdioMode::Null;
        spec.stdout_mode = savrun::platform::StdioMode::Pipe;
        spec.stderr_mode = savrun::platform::StdioMode::Null;
        auto bus = savrun::platform::spawn(spec);
        ASSERT_TRUE(bus);
        bus_pid = bus->pid;
        bus_out = std::move(bus->stdout_fd);
        PipeText address(bus_out.get());
        // Waiting for the newline makes sure the whole address has arrived, not just its first
        // part.
        ASSERT_TRUE(address.wait_for("\n", std::chrono::seconds(10)));
        std::string line = address.text().substr(0, address.text().find('\n'));
        // start() hands this to its children, so they all meet on this bus and display.
        env = {"PATH=/usr/bin:/bin", "HOME=" + home.path().string(), "DISPLAY=" + xvfb.display(),
               "DBUS_SESSION_BUS_ADDRESS=" + line};
    }
    void TearDown() override {
        for (auto& child : running) {
            ::kill(child.pid, SIGTERM);
            (void)collect(std::move(child), std::chrono::seconds(10));
        }
        // The check matters: kill with -1 would signal every process this user may signal.
        if (bus_pid > 0) {
            ::kill(bus_pid, SIGTERM);
            (void)savrun::platform::wait_for_exit(bus_pid);
        }
    }

    // The reference points into a vector: another start() may move the elements and leave it
    // dangling. Keep descriptors or the pid, not the reference, across a second call.
    savrun::platform::SpawnedChild& start(const fs::path& program, const std::vector<std::string>& args,
                                          bool pipe_stdin = false) {
        savrun::platform::SpawnSpec spec;
        spec.program = program.string();
        spec.argv.push_back(spec.program);
        spec.argv.insert(spec.argv.end(), args.begin(), args.end());
        spec.envp = env;
        spec.stdin_mode = pipe_stdin ? savrun::platform::StdioMode::Pipe : savrun::platform::StdioMode::Null;
        spec.stdout_mode = savrun::platform::StdioMode::Pipe;
        spec.stderr_mode = savrun::platform::StdioMode::Pipe;
        auto child = savrun::platform::spawn(spec);
        EXPECT_TRUE(child) << program;
        running.push_back(child ? std::move(*child) : savrun::platform::SpawnedChild{});
        return running.back();
    }

    // The fake tray host, ready on the bus.
    void start_tray_host() {
        // Standard input is a pipe because the orders of tell_host go through it.
        auto& host = start(fake_binary("status_notifier_watcher"), {}, true);
        // Plain descriptor numbers, still owned by the entry in running. They stay right when that
        // entry is moved by a later start().
        host_in = host.stdin_fd.get();
        host_out.emplace(host.stdout_fd.get());
        ASSERT_TRUE(host_out->wait_for("ready\n", std::chrono::seconds(10))) << host_out->text();
    }
    void tell_host(const std::string& order) {
        std::string line = order + "\n";
        ASSERT_EQ(::write(host_in, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }

    std::string xdotool(const std::vector<std::string>& args) {
        auto program = savrun::core::find_in_path("xdotool");
        if (!program) return "xdotool missing";
        return run_program(*program, args, {"PATH=/usr/bin:/bin", "DISPLAY=" + xvfb.display()},
                           std::chrono::seconds(10))
            .out;
    }
    void unmap_main_window() {
        auto ids = xdotool({"search", "--onlyvisible", "--name", "^Savrun$"});
        ASSERT_FALSE(ids.empty());
        // The search prints one window id per line and the first is used. --sync returns once the
        // window is unmapped, so the check below does not race with it.
        xdotool({"windowunmap", "--sync", ids.substr(0, ids.find('\n'))});
        ASSERT_FALSE(viewable());
    }
    bool viewable() const { return xvfb.window_info("Savrun").find("Map State: IsViewable") != std::string::npos; }

    Xvfb xvfb;
    TempDir home;
    std::vector<std::string> env;
    pid_t bus_pid = -1;
    savrun::platform::UniqueFd bus_out;
    std::vector<savrun::platform::SpawnedChild> running;
    int host_in = -1;
    // Empty until start_tray_host has a descriptor to read from.
    std::optional<PipeText> host_out;
};

}  // namespace

TEST_F(SavrunTray, AnAutostartStaysInTheTrayUntilOpened) {
    // An ASSERT inside a helper only leaves the helper; this wrapper ends the test as well. The
    // host has to be ready before the program starts, because an autostart without one shows its
    // window.
    ASSERT_NO_FATAL_FAILURE(start_tray_host());
    auto& app = start(savrun_binary(), {"--autostart"});
    ASSERT_TRUE(host_out->wait_for("registered ", std::chrono::seconds(30))) << host_out->text();
    // The set-up hook registered the icon after deciding the window: it
    // stays hidden.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_FALSE(viewable());

    // The host takes the menu label after "click ", so it has to match the entry's text.
    tell_host("click Abrir Savrun");
    ASSERT_TRUE(host_out->wait_for("clicked ", std::chrono::seconds(10))) << host_out->text();
    EXPECT_TRUE(xvfb.wait_until_viewable("Savrun", std::chrono::seconds(10)));

    // The middle click opens it too.
    ASSERT_NO_FATAL_FAILURE(unmap_main_window());
    tell_host("activate");
    ASSERT_TRUE(host_out->wait_for("activated", std::chrono::seconds(10))) << host_out->text();
    EXPECT_TRUE(xvfb.wait_until_viewable("Savrun", std::chrono::seconds(10)));

    // The wait is expected to run out: it is there to collect what was written, which should be
    // nothing.
    PipeText err(app.stderr_fd.get());
    (void)err.wait_for("No se pudo", std::chrono::milliseconds(300));
    EXPECT_EQ(err.text(), "");
}

TEST_F(SavrunTray, QuitFromTheTrayWithNothingRunningEndsTheProgram) {
    ASSERT_NO_FATAL_FAILURE(start_tray_host());
    auto& app = start(savrun_binary(), {});
    ASSERT_TRUE(host_out->wait_for("registered ", std::chrono::seconds(30))) << host_out->text();
    ASSERT_TRUE(xvfb.wait_until_viewable("Savrun", std::chrono::seconds(20)));

    // With no run in progress there is no question to answer, so the program ends by itself.
    tell_host("click Salir");
    ASSERT_TRUE(host_out->wait_for("clicked ", std::chrono::seconds(10))) << host_out->text();
    auto ended = collect(std::move(app), std::chrono::seconds(15));
    EXPECT_EQ(ended.exit_code, 0) << ended.err;
    EXPECT_EQ(ended.err, "");
    // collect has already waited for this process, so its entry goes and TearDown does not signal
    // it again. This works because the program was started last.
    running.pop_back();
}

// The session bus is there but no host was started on it, so the program falls back to its window
// even with --autostart.
TEST_F(SavrunTray, WithoutATrayHostTheWindowIsShownAndTheReasonGiven) {
    auto& app = start(savrun_binary(), {"--autostart"});
    ASSERT_TRUE(xvfb.wait_until_viewable("Savrun", std::chrono::seconds(20)));
    PipeText err(app.stderr_fd.get());
    EXPECT_TRUE(err.wait_for("\n", std::chrono::seconds(5)));
    // Compared whole, so a second message in the same read would fail too.
    EXPECT_EQ(err.text(), "No se pudo crear el ícono de Savrun: no hay bandeja del sistema\n");
}
