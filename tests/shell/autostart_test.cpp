// Start at log-in: the user's autostart entry, read and written by the two
// commands.
#include <gio/gdesktopappinfo.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "core/task_runtime.h"
#include "platform/process_info.h"
#include "shell/answer_recorder.h"
#include "shell/autostart.h"
#include "shell/dispatcher.h"
#include "shell/table_without_state.h"
#include "support/run_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"

using namespace savrun::shell;
using savrun::testing::ScopedEnv;
using savrun::testing::slurp;
using savrun::testing::TempDir;
namespace fs = std::filesystem;

namespace {

class Autostart : public ::testing::Test {
protected:
    void SetUp() override { env.set("XDG_CONFIG_HOME", config.path().string()).set("HOME", home.path().string()); }

    fs::path entry_file() const { return config / "autostart" / "Savrun.desktop"; }

    static Json status() {
        auto answer = autostart_status();
        EXPECT_TRUE(answer) << answer.error();
        return answer ? Json(*answer) : Json();
    }
    static std::string status_error() {
        auto answer = autostart_status();
        EXPECT_FALSE(answer);
        return answer ? std::string() : answer.error().into_string();
    }

    TempDir config, home;
    ScopedEnv env;
};

const Json kOff = {{"enabled", false}, {"editable", true}};
const Json kOn = {{"enabled", true}, {"editable", true}};

}  // namespace

TEST_F(Autostart, SwitchingOnWritesTheEntryAndOffRemovesIt) {
    EXPECT_EQ(status(), kOff);

    auto set = autostart_set(true);
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(Json(*set), Json(nullptr));
    auto executable = savrun::platform::own_executable_path();
    ASSERT_TRUE(executable);
    auto text = slurp(entry_file());
    EXPECT_NE(text.find("\nExec=\"" + *executable + "\" --autostart\n"), std::string::npos) << text;
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\n")) << text;
    struct stat info{};
    ASSERT_EQ(::stat(entry_file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(status(), kOn);

    ASSERT_TRUE(autostart_set(false));
    EXPECT_FALSE(fs::exists(entry_file()));
    EXPECT_EQ(status(), kOff);
    // Off twice, and off without any autostart folder, are both fine.
    fs::remove_all(config / "autostart");
    auto again = autostart_set(false);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(Json(*again), Json(nullptr));
}

TEST_F(Autostart, TheEntryAsTheUserOrTheDesktopLeftIt) {
    struct Case {
        const char* name;
        std::string text;
        bool enabled;
    };
    const Case cases[] = {
        {"switched off by Hidden", "[Desktop Entry]\nType=Application\nExec=savrun --autostart\nHidden=true\n", false},
        {"switched off by GNOME", "[Desktop Entry]\nExec=savrun\nX-GNOME-Autostart-enabled=false\n", false},
        {"switched on by GNOME", "[Desktop Entry]\nExec=savrun\nX-GNOME-Autostart-enabled=true\n", true},
        {"Hidden only in another group", "# mine\n[Desktop Entry]\nExec=x\n[Desktop Action a]\nHidden=true\n", true},
        {"Exec naming another folder", "[Desktop Entry]\nExec=\"/opt/old place/savrun\" --autostart\n", true},
        {"blanks around the equals sign", "[Desktop Entry]\nName[es_MX] = Savrun\nHidden = true\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        savrun::testing::write_file(entry_file(), c.text);
        EXPECT_EQ(status()["enabled"], c.enabled);
        // Switching on rewrites the entry without the user's switch.
        ASSERT_TRUE(autostart_set(true));
        EXPECT_EQ(status(), kOn);
        EXPECT_EQ(slurp(entry_file()).find("Hidden"), std::string::npos);
    }
}

TEST_F(Autostart, AnEntryThatIsNotADesktopEntryIsInvalidData) {
    const std::string invalid = "Invalid argument (0x00000016)";
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"another first group", "[Autostart]\nExec=x\n"},
        {"a line without equals sign", "[Desktop Entry]\nExec x\n"},
        {"a key before any group", "Exec=x\n[Desktop Entry]\n"},
        {"a key with a blank", "[Desktop Entry]\nMy Key=x\n"},
        {"not UTF-8", "[Desktop Entry]\nName=\xff\xfe\n"},
        {"an unclosed group", "[Desktop Entry\nExec=x\n"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        savrun::testing::write_file(entry_file(), text);
        EXPECT_EQ(status_error(), invalid);
    }
    // Other failures keep their own number; neither has a code.
    fs::remove(entry_file());
    fs::create_directories(entry_file());
    EXPECT_EQ(status_error(), "Is a directory (0x00000015)");
}

TEST_F(Autostart, WithoutEnabledTheCommandTouchesNothing) {
    savrun::core::TaskRuntime runtime;
    Dispatcher dispatcher(test_support::table_without_state(), runtime);
    test_support::AnswerRecorder recorder;
    dispatcher.dispatch(recorder.call("autostart_set", Json::object()));
    ASSERT_TRUE(recorder.wait_for(1));
    dispatcher.dispatch(recorder.call("autostart_status", Json::object()));
    ASSERT_TRUE(recorder.wait_for(2));
    auto answers = recorder.answers();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_FALSE(answers[0].ok);
    EXPECT_EQ(answers[0].value,
              "invalid args `enabled` for command `autostart_set`: command autostart_set missing required key enabled");
    EXPECT_TRUE(answers[1].ok) << answers[1].value;
    EXPECT_EQ(answers[1].value, kOff);
    EXPECT_FALSE(fs::exists(config / "autostart"));
}

// The desktop's own launcher starts the quoted Exec of a path that holds
// characters the quoting must protect.
TEST_F(Autostart, TheDesktopLauncherStartsAnAwkwardPath) {
    TempDir place;
    fs::path folder = place / "con blanco \"comilla\" $HOME `x` \\barra";
    fs::create_directories(folder);
    fs::path program = folder / "savrun";
    fs::path witness = place / "argumentos";
    savrun::testing::write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + witness.string() + "'\n");
    fs::permissions(program, fs::perms::owner_all);

    fs::path desktop = place / "Savrun.desktop";
    savrun::testing::write_file(desktop, autostart_entry_text(program.string()));
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(desktop.c_str());
    ASSERT_NE(info, nullptr) << slurp(desktop);
    GError* error = nullptr;
    bool launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
    g_object_unref(info);
    ASSERT_TRUE(launched) << (error ? error->message : "");

    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (slurp(witness).empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(slurp(witness), program.string() + "\n--autostart\n");
    // A literal percent sign is doubled (field codes).
    EXPECT_NE(autostart_entry_text("/opt/100%/savrun").find("\nExec=\"/opt/100%%/savrun\" --autostart\n"),
              std::string::npos);
}
