// The savrun executable started the way a user or the system starts it.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

using namespace savrun::testing;
using Args = std::vector<std::string>;

namespace {

const std::string kNoDataFolder = "No se pudo comprobar si Savrun ya corre: no hay carpeta de datos\n";
// The voice engine's answer to an empty standard input.
const std::string kVoiceEngineNoOrder =
    "{\"evento\":\"error\",\"texto\":\"[VOZ_NO_ORDER] Savrun cerró el motor sin darle una orden\"}\n";
const std::string kBoxTitle = "Savrun no pudo arrancar";

// Neither APPDATA nor HOME, and no display.
const std::vector<std::string> kBareEnv = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};

std::vector<std::string> with(std::vector<std::string> env, const std::string& entry) {
    env.push_back(entry);
    return env;
}

}  // namespace

TEST(SavrunBinary, FirstArgumentAloneSelectsTheVoiceEngine) {
    struct Case {
        Args args;
        bool voice;
    } cases[] = {
        {{"--motor-voz"}, true},
        {{"--motor-voz", "--autostart"}, true},
        {{"--MOTOR-VOZ"}, false},
        {{"--motor-vozx"}, false},
        {{"--autostart", "--motor-voz"}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        auto result = run_program(savrun_binary(), c.args, kBareEnv);
        auto label = ::testing::PrintToString(c.args);
        EXPECT_EQ(result.exit_code, 1) << label;
        if (c.voice) {
            EXPECT_EQ(result.out, kVoiceEngineNoOrder) << label << result.err;
        } else {
            EXPECT_EQ(result.err, kNoDataFolder) << label;
            EXPECT_EQ(result.out, "") << label;
        }
    }
}

TEST(SavrunBinary, WithoutDataFolderAndDisplayWritesTheLineAndExits) {
    for (const Args& args : {Args{}, Args{"--autostart"}}) {
        auto result = run_program(savrun_binary(), args, kBareEnv, std::chrono::seconds(10));
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, kNoDataFolder);
    }
}

class SavrunOnDisplay : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(xvfb.display().empty()) << "Xvfb could not be started"; }
    Xvfb xvfb;
};

// An autostart ends at once with the line; any other start shows the error
// box and waits for it to be closed.
TEST_F(SavrunOnDisplay, AutostartAnywhereSkipsTheErrorBox) {
    auto env = with(kBareEnv, "DISPLAY=" + xvfb.display());
    for (const Args& args : {Args{"--autostart"}, Args{"x", "--autostart"}, Args{"--motor-vozx", "--autostart"}}) {
        auto result = run_program(savrun_binary(), args, env, std::chrono::seconds(15));
        EXPECT_EQ(result.exit_code, 1) << ::testing::PrintToString(args);
        EXPECT_EQ(result.err, kNoDataFolder);
    }
}

TEST_F(SavrunOnDisplay, OtherStartsShowTheErrorBox) {
    auto env = with(kBareEnv, "DISPLAY=" + xvfb.display());
    for (const Args& args : {Args{}, Args{"--autostartx"}, Args{"--AUTOSTART"}}) {
        auto label = ::testing::PrintToString(args);
        auto child = start_savrun(args, env);
        ASSERT_TRUE(child.has_value());
        EXPECT_TRUE(xvfb.wait_until_viewable(kBoxTitle, std::chrono::seconds(15))) << label;
        ::kill(child->pid, SIGTERM);
        auto result = collect(std::move(*child), std::chrono::seconds(10));
        EXPECT_TRUE(result.err.starts_with(kNoDataFolder)) << label << result.err;
        EXPECT_TRUE(xvfb.window_info(kBoxTitle).empty());
    }
}

TEST_F(SavrunOnDisplay, NormalStartShowsTheMainWindowAndEndsOnTerminate) {
    TempDir home;
    auto data = home / ".config" / "Savrun";
    std::filesystem::create_directories(data);
    ::chmod(data.c_str(), 0755);  // left open by an older version

    auto child = start_savrun({}, {"PATH=/usr/bin:/bin", "HOME=" + home.path().string(), "DISPLAY=" + xvfb.display()});
    ASSERT_TRUE(child.has_value());
    ASSERT_TRUE(xvfb.wait_until_viewable("Savrun", std::chrono::seconds(20)));
    auto info = xvfb.window_info("Savrun");
    EXPECT_NE(info.find("Width: 1280"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 820"), std::string::npos) << info;

    struct stat st {};
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    ::kill(child->pid, SIGTERM);
    auto result = collect(std::move(*child), std::chrono::seconds(10));
    EXPECT_EQ(result.exit_code, 0) << result.err;
}
