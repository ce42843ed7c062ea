// The savrun executable started more than once for the same user.
#include <signal.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "core/refreshed_path.h"
#include "shell/single_instance.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

using namespace savrun::testing;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

class SavrunTwice : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(xvfb.display().empty()) << "Xvfb could not be started";
        env = {"PATH=/usr/bin:/bin", "HOME=" + home.path().string(), "DISPLAY=" + xvfb.display()};
    }
    void TearDown() override {
        for (auto& child : running) {
            ::kill(child.pid, SIGTERM);
            (void)collect(std::move(child), std::chrono::seconds(10));
        }
    }

    fs::path instances() const { return home / ".config" / "Savrun" / "instancias"; }
    fs::path show_request_of(const fs::path& program) const {
        return instances() / ("app-" + savrun::shell::instance_key(fs::canonical(program).string()) + ".mostrar");
    }

    // Starts an instance that stays; it is ended at the end of the test.
    pid_t start_primary(const fs::path& program = savrun_binary()) {
        auto child = start_program(program, {});
        EXPECT_TRUE(child.has_value());
        if (!child) return -1;
        pid_t pid = child->pid;
        running.push_back(std::move(*child));
        return pid;
    }

    std::expected<savrun::platform::SpawnedChild, std::error_code> start_program(const fs::path& program,
                                                                               const std::vector<std::string>& args) {
        savrun::platform::SpawnSpec spec;
        spec.program = program.string();
        spec.argv.push_back(spec.program);
        spec.argv.insert(spec.argv.end(), args.begin(), args.end());
        spec.envp = env;
        spec.stdin_mode = savrun::platform::StdioMode::Null;
        spec.stdout_mode = savrun::platform::StdioMode::Pipe;
        spec.stderr_mode = savrun::platform::StdioMode::Pipe;
        return savrun::platform::spawn(spec);
    }

    std::string xdotool(const std::vector<std::string>& args) {
        auto program = savrun::core::find_in_path("xdotool");
        if (!program) return "xdotool missing";
        auto result = run_program(*program, args, {"PATH=/usr/bin:/bin", "DISPLAY=" + xvfb.display()},
                                  std::chrono::seconds(10));
        return result.out;
    }

    // Unmaps the visible main window behind the application's back.
    void unmap_main_window() {
        auto ids = xdotool({"search", "--onlyvisible", "--name", "^Savrun$"});
        ASSERT_FALSE(ids.empty());
        std::string id = ids.substr(0, ids.find('\n'));
        xdotool({"windowunmap", "--sync", id});
    }

    bool viewable() const { return xvfb.window_info("Savrun").find("Map State: IsViewable") != std::string::npos; }

    Xvfb xvfb;
    TempDir home;
    std::vector<std::string> env;
    std::vector<savrun::platform::SpawnedChild> running;
};

}  // namespace

TEST_F(SavrunTwice, ASecondStartShowsTheFirstWindowAndEnds) {
    start_primary();
    ASSERT_TRUE(xvfb.wait_until_viewable("Savrun", std::chrono::seconds(20)));
    unmap_main_window();
    ASSERT_FALSE(viewable());

    auto start = Clock::now();
    auto second = run_program(savrun_binary(), {}, env, std::chrono::seconds(15));
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(second.err, "");
    // The first instance takes the request on its next 300 ms turn and the
    // second looks every 100 ms, well before the second gives up at 8 s.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(6));
    EXPECT_FALSE(fs::exists(show_request_of(savrun_binary())));
    EXPECT_TRUE(xvfb.wait_until_viewable("Savrun", std::chrono::seconds(5)));
}

TEST_F(SavrunTwice, ASecondAutostartEndsAtOnceWithoutARequest) {
    start_primary();
    ASSERT_TRUE(xvfb.wait_until_viewable("Savrun", std::chrono::seconds(20)));
    unmap_main_window();

    auto start = Clock::now();
    auto second = run_program(savrun_binary(), {"--autostart"}, env, std::chrono::seconds(15));
    EXPECT_EQ(second.exit_code, 0) << second.err;
    // It does not wait for the 8 s a show request may take (a loaded machine
    // takes its time to load the program).
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(6));
    EXPECT_FALSE(fs::exists(show_request_of(savrun_binary())));
    // Nothing asked the first instance to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_FALSE(viewable());
}

TEST_F(SavrunTwice, CopiesInTwoFoldersRunSideBySideAndALinkIsTheSameProgram) {
    TempDir folders;
    fs::path first = folders / "uno" / "savrun", second = folders / "dos" / "savrun";
    for (const auto& copy : {first, second}) {
        fs::create_directories(copy.parent_path());
        fs::copy_file(savrun_binary(), copy);
        fs::permissions(copy, fs::perms::owner_all);
    }
    pid_t a = start_primary(first);
    pid_t b = start_primary(second);
    ASSERT_TRUE(xvfb.wait_until_viewable("Savrun", std::chrono::seconds(20)));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(::waitpid(a, nullptr, WNOHANG), 0) << "the first copy ended";
    EXPECT_EQ(::waitpid(b, nullptr, WNOHANG), 0) << "the second copy ended";
    std::vector<std::string> locks;
    for (const auto& entry : fs::directory_iterator(instances())) locks.push_back(entry.path().filename());
    EXPECT_EQ(locks.size(), 2u) << ::testing::PrintToString(locks);

    // Started through a link, the first copy is already running.
    fs::path link = folders / "enlace";
    fs::create_symlink(first, link);
    auto again = run_program(link, {"--autostart"}, env, std::chrono::seconds(15));
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(::waitpid(a, nullptr, WNOHANG), 0);
}

TEST_F(SavrunTwice, AfterTheExitTheNextStartIsThePrimaryInstance) {
    auto first = start_program(savrun_binary(), {});
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(xvfb.wait_until_viewable("Savrun", std::chrono::seconds(20)));
    ::kill(first->pid, SIGTERM);  // an exit request: the orderly stop runs
    auto ended = collect(std::move(*first), std::chrono::seconds(10));
    EXPECT_EQ(ended.exit_code, 0) << ended.err;
    // Without a session bus there is no tray; the stop itself says nothing.
    EXPECT_EQ(ended.err, "No se pudo crear el ícono de Savrun: no hay bandeja del sistema\n");

    start_primary();
    EXPECT_TRUE(xvfb.wait_until_viewable("Savrun", std::chrono::seconds(20)));
}

TEST_F(SavrunTwice, TheRestartMarkerIsTakenAtStart) {
    // Without a tray icon an autostart shows its window anyway.
    fs::create_directories(instances());
    auto marker = instances() / ("app-" + savrun::shell::instance_key(fs::canonical(savrun_binary()).string()) +
                                 ".reinicio");
    write_file(marker, std::to_string(savrun::shell::unix_now() - 600));
    auto child = start_program(savrun_binary(), {"--autostart"});
    ASSERT_TRUE(child.has_value());
    running.push_back(std::move(*child));
    ASSERT_TRUE(xvfb.wait_until_viewable("Savrun", std::chrono::seconds(20)));
    EXPECT_FALSE(fs::exists(marker));
}
