// Reaching the session bus: where no bus can be, the answer comes at once,
// without GLib forking the process to look for one.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/linux/session_bus.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using savrun::platform::linux_bus::session_bus;
using savrun::platform::linux_bus::session_bus_known;

namespace {

// A listening Unix socket at `path`, closed when the test ends.
class BoundSocket {
public:
    explicit BoundSocket(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string text = path.string();
        text.copy(address.sun_path, sizeof(address.sun_path) - 1);
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~BoundSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool bound() const { return bound_; }

private:
    int fd_;
    bool bound_ = false;
};

class SessionBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.unset("DBUS_SESSION_BUS_ADDRESS").set("XDG_RUNTIME_DIR", runtime_.string()).set("PATH", bin_.string());
    }

    // A dbus-launch on PATH that leaves a mark when GLib starts it, and finds no bus.
    fs::path install_dbus_launch() {
        const auto mark = dir_.path() / "dbus-launch-started";
        const auto program = bin_ / "dbus-launch";
        std::ofstream(program) << "#!/bin/sh\n: > " << mark.string() << "\nexit 1\n";
        fs::permissions(program, fs::perms::owner_all);
        return mark;
    }

    savrun::testing::TempDir dir_;
    fs::path runtime_ = [this] {
        fs::create_directories(dir_.path() / "run");
        return dir_.path() / "run";
    }();
    fs::path bin_ = [this] {
        fs::create_directories(dir_.path() / "bin");
        return dir_.path() / "bin";
    }();
    savrun::testing::ScopedEnv env_;
};

TEST_F(SessionBusTest, ABusIsKnownByItsAddressOrTheUserBusSocket) {
    struct Case {
        const char* name;
        const char* address;   // DBUS_SESSION_BUS_ADDRESS, or none
        const char* runtime;   // what XDG_RUNTIME_DIR/bus is: "socket", "file", "none", or no XDG_RUNTIME_DIR at all
        bool known;
    };
    const Case cases[] = {
        {"an address", "unix:path=/nonexistent/savrun-bus", "none", true},
        {"an empty address and the user socket", "", "socket", true},
        {"the user socket", nullptr, "socket", true},
        {"a plain file where the socket would be", nullptr, "file", false},
        {"an empty runtime folder", nullptr, "none", false},
        {"no runtime folder", nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        savrun::testing::TempDir runtime;
        savrun::testing::ScopedEnv env;
        if (c.address) env.set("DBUS_SESSION_BUS_ADDRESS", c.address);
        if (c.runtime) env.set("XDG_RUNTIME_DIR", runtime.path().string());
        else env.unset("XDG_RUNTIME_DIR");
        std::optional<BoundSocket> socket;
        if (c.runtime && std::string(c.runtime) == "socket") {
            socket.emplace(runtime.path() / "bus");
            ASSERT_TRUE(socket->bound());
        }
        if (c.runtime && std::string(c.runtime) == "file") std::ofstream(runtime.path() / "bus") << "x";
        EXPECT_EQ(session_bus_known(), c.known);
    }
}

// In fresh processes: a connection, once made, is shared by the process.
TEST_F(SessionBusTest, NoKnownBusAndNoDbusLaunchFailsAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string why;
            GDBusConnection* bus = session_bus(&why);
            std::exit(bus == nullptr && why == "no hay bus de sesión" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(SessionBusTest, WithDbusLaunchOnPathGlibStillLooksForABus) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto mark = install_dbus_launch();
    env_.set("DISPLAY", ":99");
    EXPECT_EXIT(
        {
            std::string why;
            GDBusConnection* bus = session_bus(&why);
            std::exit(bus == nullptr && why != "no hay bus de sesión" && fs::exists(mark) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
