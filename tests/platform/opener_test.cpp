// Showing a project's folder: the desktop's file manager over a private
// session bus first, xdg-open from PATH when no file manager answers.
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/session_bus.h"
#include "platform/opener.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

// A file manager owning its well-known name on the process's shared
// session-bus connection (the one the opener calls through, whichever bus an
// earlier test in this process bound it to), serving calls on its own thread
// and recording "<method> <uri>" for each. It gives the name back when it
// goes, so that the next test finds no file manager.
class FakeFileManager {
public:
    FakeFileManager() {
        thread_ = std::thread([this] { serve(); });
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [this] { return ready_; });
    }
    ~FakeFileManager() {
        {
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, std::chrono::seconds(10), [this] { return loop_ != nullptr; });
        }
        if (loop_) g_main_loop_quit(loop_);
        thread_.join();
    }
    bool owned() {
        std::lock_guard lock(mutex_);
        return owned_;
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    GVariant* call_bus(GDBusConnection* bus, const char* method, GVariant* args) {
        return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                           5000, nullptr, nullptr);
    }
    void serve() {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        GMainLoop* loop = g_main_loop_new(context, FALSE);
        GDBusConnection* bus = savrun::platform::linux_bus::session_bus();
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable = {&FakeFileManager::on_call, nullptr, nullptr, {}};
        guint object = 0;
        GVariant* reply = nullptr;
        if (bus) {
            object = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0],
                                                       &vtable, this, nullptr, nullptr);
            // DO_NOT_QUEUE; 1 is "primary owner".
            reply = call_bus(bus, "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u));
        }
        guint32 result = 0;
        if (reply) {
            g_variant_get(reply, "(u)", &result);
            g_variant_unref(reply);
        }
        {
            std::lock_guard lock(mutex_);
            owned_ = result == 1;
            ready_ = true;
            loop_ = loop;
        }
        changed_.notify_all();
        g_main_loop_run(loop);
        if (bus) {
            if (owned_) {
                if (GVariant* released = call_bus(bus, "ReleaseName", g_variant_new("(s)", "org.freedesktop.FileManager1")))
                    g_variant_unref(released);
            }
            if (object) g_dbus_connection_unregister_object(bus, object);
            g_object_unref(bus);
        }
        g_dbus_node_info_unref(node);
        // What the connection still queued for this context is let go.
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_loop_unref(loop);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
        GVariantIter* uris = nullptr;
        const gchar* startup = nullptr;
        g_variant_get(params, "(as&s)", &uris, &startup);
        const gchar* uri = nullptr;
        auto* manager = static_cast<FakeFileManager*>(self);
        {
            std::lock_guard lock(manager->mutex_);
            while (g_variant_iter_loop(uris, "&s", &uri)) manager->calls_.push_back(std::string(method) + " " + uri);
        }
        g_variant_iter_free(uris);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false;
    bool owned_ = false;
    std::vector<std::string> calls_;
};

class OpenerTest : public ::testing::Test {
protected:
    // A private bus, for when this suite is the first in the process to
    // reach the session bus; the address it replaces comes back after it.
    static void SetUpTestSuite() {
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        saved_address_ = address ? std::optional<std::string>(address) : std::nullopt;
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);
    }
    static void TearDownTestSuite() {
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
        if (saved_address_) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_address_->c_str(), 1);
    }
    void SetUp() override { env_.set("PATH", bin_.string() + ":/usr/bin:/bin"); }

    // An xdg-open on PATH that writes its arguments to a file.
    fs::path install_xdg_open() {
        const auto log = dir_.path() / "xdg-open.log";
        const auto program = bin_ / "xdg-open";
        std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << log.string() << ".part\nmv "
                               << log.string() << ".part " << log.string() << "\n";
        fs::permissions(program, fs::perms::owner_all);
        return log;
    }
    static std::string wait_for_file(const fs::path& file) {
        for (int i = 0; i < 200 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static inline GTestDBus* bus_ = nullptr;
    static inline std::optional<std::string> saved_address_;
    savrun::testing::TempDir dir_;
    fs::path bin_ = [this] {
        fs::create_directories(dir_.path() / "bin");
        return dir_.path() / "bin";
    }();
    savrun::testing::ScopedEnv env_;
};

TEST_F(OpenerTest, TheFileManagerOpensAFolderAndSelectsAFile) {
    FakeFileManager manager;
    ASSERT_TRUE(manager.owned());
    const auto log = install_xdg_open();
    const auto project = dir_.path() / "mi proyecto";
    fs::create_directories(project);
    std::ofstream(project / "notas.md") << "x";

    ASSERT_TRUE(savrun::platform::reveal_in_file_manager(project.string()));
    ASSERT_TRUE(savrun::platform::reveal_in_file_manager((project / "notas.md").string()));
    const std::string base = "file://" + dir_.path().string() + "/mi%20proyecto";
    EXPECT_EQ(manager.calls(), (std::vector<std::string>{"ShowFolders " + base, "ShowItems " + base + "/notas.md"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(log)) << "xdg-open is not started when the file manager answered";
}

TEST_F(OpenerTest, WithoutAFileManagerXdgOpenGetsTheFolder) {
    const auto log = install_xdg_open();
    const auto project = dir_.path() / "proyecto";
    fs::create_directories(project);
    std::ofstream(project / "a.txt") << "x";

    ASSERT_TRUE(savrun::platform::reveal_in_file_manager(project.string()));
    EXPECT_EQ(wait_for_file(log), project.string() + "\n");
    fs::remove(log);
    ASSERT_TRUE(savrun::platform::reveal_in_file_manager((project / "a.txt").string()));
    EXPECT_EQ(wait_for_file(log), project.string() + "\n") << "a file opens the folder that holds it";
}

TEST_F(OpenerTest, WithNeitherTheCallFails) {
    env_.set("PATH", bin_.string());
    EXPECT_FALSE(savrun::platform::reveal_in_file_manager(dir_.path().string()));
    EXPECT_FALSE(savrun::platform::reveal_in_file_manager("relativa/carpeta"));
}

}  // namespace
