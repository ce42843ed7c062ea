// The user's processes as /proc shows them, with children of this test in
// the states that matter: running, ended but not reaped, another user's,
// and arguments too long to be read.
#include "platform/process_inventory.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace savrun::platform {
namespace {

using namespace std::chrono_literals;
using View = InventoriedProcess::View;

// A child running `program` with `args` (as `uid` when given), killed and
// reaped at the end unless the test reaps it. It leads a process group of its
// own, killed whole: a shell's `sleep` left behind would hold the test's
// output open until it ends, and the test's runner waits for that.
class Child {
public:
    Child(const char* program, std::vector<std::string> args, std::optional<uid_t> uid = std::nullopt) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            if (uid && ::setuid(*uid) != 0) ::_exit(126);
            ::execv(program, argv.data());
            ::_exit(127);
        }
        // Both sides, so that the group exists whichever runs first.
        if (pid_ > 0) ::setpgid(pid_, pid_);
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

private:
    pid_t pid_ = -1;
};

std::optional<InventoriedProcess> find(std::uint32_t pid) {
    auto all = inventory_processes();
    EXPECT_TRUE(all);
    if (!all) return std::nullopt;
    for (auto& p : *all)
        if (p.pid == pid) return p;
    return std::nullopt;
}

// Waits until the child runs its own program (until exec it is a copy of
// this test) or `until` holds.
template <class Until>
std::optional<InventoriedProcess> settle(std::uint32_t pid, Until until) {
    std::optional<InventoriedProcess> seen;
    for (int i = 0; i < 300; ++i) {
        seen = find(pid);
        if (seen && until(*seen)) break;
        std::this_thread::sleep_for(10ms);
    }
    return seen;
}

TEST(ProcessInventory, ARunningProgramShowsItsFileAndArguments) {
    const std::vector<std::string> args{"shell", "-c", "sleep 30; :", "dos palabras"};
    Child child("/bin/sh", args);
    auto seen = settle(child.pid(), [&](const auto& p) { return p.arguments == args; });
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->view, View::Inspected);
    EXPECT_EQ(seen->arguments, args);
    // The file the link /bin/sh leads to; the name is the one it was started by.
    EXPECT_TRUE(seen->image_path.ends_with("sh")) << seen->image_path;
    EXPECT_EQ(seen->name, "sh");
    EXPECT_FALSE(find(static_cast<std::uint32_t>(::getpid()))) << "never this process itself";
}

TEST(ProcessInventory, AnEndedChildNotYetReapedCountsAsEnded) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    siginfo_t info{};
    // Waits for the end without reaping: the child stays a zombie.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    auto seen = find(static_cast<std::uint32_t>(pid));
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->view, View::Ended);
    EXPECT_TRUE(seen->arguments.empty());
}

TEST(ProcessInventory, AnotherUsersProcessIsLeftUnread) {
    if (::getuid() != 0) GTEST_SKIP() << "starting a process as another user needs root";
    Child child("/bin/sleep", {"sleep", "30"}, 65534);
    auto seen = settle(child.pid(), [](const auto& p) { return p.view == View::OtherUser; });
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->view, View::OtherUser);
    EXPECT_TRUE(seen->image_path.empty());
    EXPECT_TRUE(seen->arguments.empty());
}

TEST(ProcessInventory, ArgumentsPastOneMebibyteCannotBeVerified) {
    // Each argument below the kernel's 128 KiB limit, all together past 1 MiB.
    std::vector<std::string> args{"shell", "-c", "sleep 30; :"};
    for (int i = 0; i < 9; ++i) args.emplace_back(120 * 1024, 'x');
    Child child("/bin/sh", args);
    auto seen = settle(child.pid(), [](const auto& p) { return p.view == View::Unverifiable; });
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->view, View::Unverifiable);
    EXPECT_FALSE(seen->name.empty()) << "the name still tells whether it is suspect";
}

}  // namespace
}  // namespace savrun::platform
