// Showing a project's folder: the desktop's file manager over a private
// session bus first, xdg-open from PATH when no file manager answers.
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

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

// A file manager owning its well-known name on its own connection and
// thread, recording "<method> <uri>" for each call.
class FakeFileManager {
public:
    explicit FakeFileManager(const std::string& address) {
        thread_ = std::thread([this, address] { serve(address); });
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [this] { return owned_; });
    }
    ~FakeFileManager() {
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
    void serve(const std::string& address) {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable = {&FakeFileManager::on_call, nullptr, nullptr, {}};
        g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this,
                                          nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            nullptr);
        if (reply) g_variant_unref(reply);
        {
            std::lock_guard lock(mutex_);
            owned_ = reply != nullptr;
        }
        changed_.notify_all();
        g_main_loop_run(loop_);
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        g_dbus_node_info_unref(node);
        g_main_loop_unref(loop_);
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
    bool owned_ = false;
    std::vector<std::string> calls_;
};

class OpenerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);
    }
    static void TearDownTestSuite() {
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
    }
    void SetUp() override { env_.set("PATH", bin_.string() + ":/usr/bin:/bin"); }
    std::string address() const { return g_test_dbus_get_bus_address(bus_); }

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
    savrun::testing::TempDir dir_;
    fs::path bin_ = [this] {
        fs::create_directories(dir_.path() / "bin");
        return dir_.path() / "bin";
    }();
    savrun::testing::ScopedEnv env_;
};

TEST_F(OpenerTest, TheFileManagerOpensAFolderAndSelectsAFile) {
    FakeFileManager manager(address());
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
